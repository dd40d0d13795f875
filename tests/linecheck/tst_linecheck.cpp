// The pure parts of the line-check tool: reading scripts, encoding requests, showing and checking
// replies.

#include "linescript.h"
#include "replycheck.h"

#include <QTest>

using linecheck::ChecksumState;
using linecheck::Request;

// Registers the enum with Qt's meta-type system, which QTest::addColumn and QFETCH need before
// ChecksumState can be a data column in verifyChecksum_data.
Q_DECLARE_METATYPE(linecheck::ChecksumState)

namespace {

// A request as a compact text for comparing: code|body|flags|line, body with CR shown as \r.
QString describe(const Request &r)
{
    // Works on a copy and turns each CR into the two characters backslash and r, so a multi-line
    // here-block body still compares as one line of text in the expected lists.
    QString body = r.body;
    body.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    // The first arg call fills %1 to %4, the second fills %5 with the 1-based line number. The
    // flags field puts "noreply" before "+checksum", so a request with both flags shows
    // "noreply+checksum" whatever their order in the script.
    return QStringLiteral("%1|%2|%3%4|%5")
        .arg(r.code, body, r.expectReply ? QString() : QStringLiteral("noreply"),
             r.withChecksum ? QStringLiteral("+checksum") : QString())
        .arg(r.line);
}

} // namespace

// Tests the pure functions, which need no serial line: parsing scripts, encoding requests, showing
// bytes, checking checksums and judging replies.
class TestLineCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseScript_data();
    void parseScript();
    void scriptErrors_data();
    void scriptErrors();
    void encodeRequest_data();
    void encodeRequest();
    void showBytes_data();
    void showBytes();
    void hexBytes();
    void verifyChecksum_data();
    void verifyChecksum();
    void checkReply_data();
    void checkReply();
};

// Each row pairs a script with the describe() text of each request it yields, in order. Line
// numbers count every physical line, comments and blank lines included.
void TestLineCheck::parseScript_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("requests");

    QTest::newRow("code alone") << QStringLiteral("WHM") << QStringList{QStringLiteral("WHM|||1")};
    QTest::newRow("code and body")
        << QStringLiteral("SLM 3,1,2,0,1") << QStringList{QStringLiteral("SLM|3,1,2,0,1||1")};
    // Trimming happens around the body before escapes are decoded. The tab after the code goes,
    // and so do the trailing blank and tab, but the blanks around the + stay.
    QTest::newRow("blanks around the body dropped, inside kept")
        << QStringLiteral("  SRQ \t 0,0,0, + \t ")
        << QStringList{QStringLiteral("SRQ|0,0,0, +||1")};
    // Because escapes are decoded after trimming, \x20 at either end survives as a real blank.
    QTest::newRow("escaped blanks at the ends kept")
        << QStringLiteral("SRQ 0,0,0,\\x20+\\x20")
        << QStringList{QStringLiteral("SRQ|0,0,0, + ||1")};
    QTest::newRow("noreply flag") << QStringLiteral("NXE 3,1,2 !noreply")
                                  << QStringList{QStringLiteral("NXE|3,1,2|noreply|1")};
    // Flags are the trailing words that start with !, and they may come in any order.
    QTest::newRow("two flags, any order")
        << QStringLiteral("XYZ a b !checksum !noreply")
        << QStringList{QStringLiteral("XYZ|a b|noreply+checksum|1")};
    // A ! only marks a flag when it starts a trailing word. Inside a word it is plain body text.
    QTest::newRow("a ! inside the body is text")
        << QStringLiteral("IDM 12,Hi!there") << QStringList{QStringLiteral("IDM|12,Hi!there||1")};
    // The escaped form starts with a backslash, so the word is not taken as a flag, and it decodes
    // to ! only afterwards.
    QTest::newRow("escaped ! starting the last word")
        << QStringLiteral("IDM 12 \\x21x") << QStringList{QStringLiteral("IDM|12 !x||1")};
    QTest::newRow("comments, empty lines and CRLF line ends")
        << QStringLiteral("# check\r\n\r\nWHM\r\n   # indented comment\r\nHFL\r\n")
        << QStringList{QStringLiteral("WHM|||3"), QStringLiteral("HFL|||5")};
    // \r becomes a CR, which describe shows again as \r. \xHH gives the character with that code,
    // and both upper and lower-case hex digits are accepted here.
    QTest::newRow("escapes") << QStringLiteral("REM a\\rb\\nc\\td\\\\e\\xE9\\xff")
                             << QStringList{QString(QStringLiteral("REM|a\\rb\nc\td\\e") +
                                                    QChar(0xE9) + QChar(0xFF) +
                                                    QStringLiteral("||1"))};
    // The script is Unicode text, so the two UTF-8 bytes of ü become one character and are not
    // turned into two Latin-1 ones.
    QTest::newRow("UTF-8 letters stay characters")
        << QString::fromUtf8("IDM 7,M\xC3\xBCller")
        << QStringList{QString::fromUtf8("IDM|7,M\xC3\xBCller||1")};
    // The lines between <<END and END are joined by CR, with no CR after the last one. The WHM
    // that follows keeps its own physical line number, 5.
    QTest::newRow("here-block joined by CR")
        << QStringLiteral("RFL <<END\n3,1,2,,+1.2,,\n1,101,4,Jansen,,,10.52\nEND\nWHM")
        << QStringList{QStringLiteral("RFL|3,1,2,,+1.2,,\\r1,101,4,Jansen,,,10.52||1"),
                       QStringLiteral("WHM|||5")};
    // Inside a here-block nothing is trimmed or skipped. The lines "  a ", "# not a comment" and
    // "" join to "  a \r# not a comment\r". The end-marker line is matched after trimming, and
    // flags after the marker still apply.
    QTest::newRow("here-block keeps blanks, # lines and empty lines")
        << QStringLiteral("REM <<T_1 !noreply\n  a \n# not a comment\n\n  T_1  ")
        << QStringList{QStringLiteral("REM|  a \\r# not a comment\\r|noreply|1")};
    QTest::newRow("empty here-block")
        << QStringLiteral("RFL <<E\nE") << QStringList{QStringLiteral("RFL|||1")};
    // The CR of each CRLF is dropped inside the block, so lines are joined by a single CR and not
    // by CR CR.
    QTest::newRow("here-block with CRLF line ends")
        << QStringLiteral("RFL <<END\r\na\r\nb\r\nEND\r\n")
        << QStringList{QStringLiteral("RFL|a\\rb||1")};
    // A script with no requests is not an error: it yields an empty list.
    QTest::newRow("nothing but comments") << QStringLiteral("# only\n\n") << QStringList{};
}

void TestLineCheck::parseScript()
{
    QFETCH(QString, script);
    QFETCH(QStringList, requests);
    const linecheck::Script parsed = linecheck::parseScript(script);
    // Fails with the parser's own message, so a broken case shows why it was rejected.
    QVERIFY2(!parsed.error, parsed.error ? qPrintable(parsed.error->message) : "");
    QStringList got;
    for (const Request &r : parsed.requests)
        got << describe(r);
    // Compares the whole list, so the count and the order of requests matter as well as each text.
    QCOMPARE(got, requests);
}

// For each broken script, the row gives the line the error is reported on and a fragment of its
// message. requestsBefore checks that requests parsed before the error are kept.
void TestLineCheck::scriptErrors_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("requestsBefore");

    QTest::newRow("unknown flag") << QStringLiteral("WHM\nNXE 1,1,1 !noreplly") << 2
                                  << QStringLiteral("unknown flag !noreplly") << 1;
    QTest::newRow("flag in place of a code")
        << QStringLiteral("!noreply") << 1 << QStringLiteral("starts with its code") << 0;
    QTest::newRow("unknown escape")
        << QStringLiteral("SLM 1\\q") << 1 << QStringLiteral("unknown escape \\q") << 0;
    QTest::newRow("backslash at the end")
        << QStringLiteral("SLM 1\\") << 1 << QStringLiteral("a \\ ends the line") << 0;
    QTest::newRow("hex escape with one digit")
        << QStringLiteral("SLM \\x4") << 1 << QStringLiteral("two hex digits") << 0;
    QTest::newRow("hex escape with a non-digit")
        << QStringLiteral("SLM \\x4g") << 1 << QStringLiteral("two hex digits") << 0;
    // An unterminated block is reported on the line that opened it (2), not at the end of the
    // file.
    QTest::newRow("here-block without end") << QStringLiteral("WHM\nRFL <<END\n1,2,3\n") << 2
                                            << QStringLiteral("no line END ends") << 1;
    QTest::newRow("here-block without marker")
        << QStringLiteral("RFL <<") << 1 << QStringLiteral("end marker") << 0;
    // An escape error inside a block is reported on the block line that holds it (3), not on the
    // opening line, and the block's request is not kept.
    QTest::newRow("bad escape inside a here-block, on its own line")
        << QStringLiteral("RFL <<END\nfine\nbad\\z\nEND") << 3
        << QStringLiteral("unknown escape \\z") << 0;
}

void TestLineCheck::scriptErrors()
{
    QFETCH(QString, script);
    QFETCH(int, line);
    QFETCH(QString, message);
    QFETCH(int, requestsBefore);
    const linecheck::Script parsed = linecheck::parseScript(script);
    QVERIFY(parsed.error);
    QCOMPARE(parsed.error->line, line);
    // contains() lets the real message carry more text around the expected fragment.
    QVERIFY2(parsed.error->message.contains(message), qPrintable(parsed.error->message));
    QCOMPARE(parsed.requests.size(), requestsBefore);
}

// Each expected frame is SOH, the code, STX, the body and EOT. A checksummed frame puts ETX and
// CHK= with eight hex digits between the body and EOT.
void TestLineCheck::encodeRequest_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("no body") << QStringLiteral("WHM") << QByteArray("\x01WHM\x02\x04");
    QTest::newRow("fields") << QStringLiteral("SLM 3,1,2,0,1")
                            << QByteArray("\x01SLM\x02"
                                          "3,1,2,0,1\x04");
    // Worked sum: SOH 1 + R 82 + F 70 + L 76 + STX 2 + ETX 3 + C 67 + H 72 + K 75 + = 61 = 509 =
    // 0x1FD.
    QTest::newRow("with checksum, the sum of SOH through CHK=") << QStringLiteral("RFL !checksum")
                                                                << QByteArray("\x01RFL\x02\x03"
                                                                              "CHK=000001FD\x04");
    // é maps to the Latin-1 byte 0xE9, and €, which Latin-1 lacks, becomes ?.
    QTest::newRow("Latin-1 on the wire, ? beyond it")
        << QString::fromUtf8("IDM 1,\xC3\xA9\xE2\x82\xAC")
        << QByteArray("\x01IDM\x02"
                      "1,\xE9?\x04");
    QTest::newRow("results lines joined by CR") << QStringLiteral("RFL <<END\n3,1,2\n1,101\nEND")
                                                << QByteArray("\x01RFL\x02"
                                                              "3,1,2\r1,101\x04");
}

void TestLineCheck::encodeRequest()
{
    QFETCH(QString, script);
    QFETCH(QByteArray, bytes);
    const linecheck::Script parsed = linecheck::parseScript(script);
    // Each script here must parse to exactly one request before its bytes are compared.
    QCOMPARE(parsed.requests.size(), 1);
    QCOMPARE(linecheck::encodeRequest(parsed.requests.first()), bytes);
}

// Control bytes are shown by name in angle brackets, and Latin-1 characters from 0xA0 up as
// characters.
void TestLineCheck::showBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    QTest::newRow("reply without checksum") << QByteArray("\x01WHR\x02Kavelin - Hytek\x04")
                                            << QStringLiteral("<SOH>WHR<STX>Kavelin - Hytek<EOT>");
    QTest::newRow("reply with checksum") << QByteArray("\x01ROK\x02\x03"
                                                       "CHK=00000205\x04")
                                         << QStringLiteral("<SOH>ROK<STX><ETX>CHK=00000205<EOT>");
    // Each CR becomes a newline followed by the indent argument, including a trailing CR, so <EOT>
    // starts an indented line.
    QTest::newRow("CR ends a line, the next starts indented")
        << QByteArray("\x01SLR\x02"
                      "1,101\r2,102\r\x04")
        << QStringLiteral("<SOH>SLR<STX>1,101\n  2,102\n  <EOT>");
    QTest::newRow("Latin-1 letters as characters")
        << QByteArray("M\xFCller Jos\xE9 \xA0\xFF")
        << QString(QStringLiteral("M") + QChar(0xFC) + QStringLiteral("ller Jos") + QChar(0xE9) +
                   QStringLiteral(" ") + QChar(0xA0) + QChar(0xFF));
    // The explicit length 6 is needed because the char-pointer constructor would stop at the
    // leading NUL.
    QTest::newRow("other control bytes by name")
        << QByteArray("\x00\x07\t\n\x1B\x7F", 6) << QStringLiteral("<NUL><BEL><HT><LF><ESC><DEL>");
    // The C1 range 0x80 to 0x9F is shown as hex rather than as characters.
    QTest::newRow("C1 bytes in hex")
        << QByteArray("\x80\x85\x9F") << QStringLiteral("<0x80><0x85><0x9F>");
}

void TestLineCheck::showBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(linecheck::showBytes(bytes, QStringLiteral("  ")), shown);
}

// Each byte is shown as two upper-case hex digits separated by blanks. With an indent and a count
// of 2, five bytes wrap into three lines, and each new line starts with the indent. An empty array
// gives an empty string.
void TestLineCheck::hexBytes()
{
    QCOMPARE(linecheck::hexBytes(QByteArray("\x01WHM\x02\x04")),
             QStringLiteral("01 57 48 4D 02 04"));
    QCOMPARE(linecheck::hexBytes(QByteArray("\x01\x02\x03\x04\xFF"), QStringLiteral(".."), 2),
             QStringLiteral("01 02\n..03 04\n..FF"));
    QCOMPARE(linecheck::hexBytes(QByteArray()), QString());
}

// received is the text after CHK=, or after ETX when the label is missing. computed is the byte
// sum as eight upper-case hex digits, empty where no sum can be taken.
void TestLineCheck::verifyChecksum_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<ChecksumState>("state");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QByteArray>("computed");

    QTest::newRow("no ETX: no checksum") << QByteArray("\x01WHR\x02Kavelin - Hytek\x04")
                                         << ChecksumState::Absent << QByteArray() << QByteArray();
    // Worked sum: 1 + R 82 + O 79 + K 75 + 2 + 3 + C 67 + H 72 + K 75 + = 61 = 517 = 0x205.
    QTest::newRow("empty ROK, the smallest good one")
        << QByteArray("\x01ROK\x02\x03"
                      "CHK=00000205\x04")
        << ChecksumState::Good << QByteArray("00000205") << QByteArray("00000205");
    QTest::newRow("ping reply, hex letters")
        << QByteArray("\x01HMM\x02Kavelin version 201508121\x03"
                      "CHK=000009CF\x04")
        << ChecksumState::Good << QByteArray("000009CF") << QByteArray("000009CF");
    // 1 + I 73 + R 82 + P 80 + 2 + 255 + 3 + 275 = 771 = 0x303. Summing 0xFF as a signed −1 would
    // give 0x203 instead.
    QTest::newRow("Latin-1 bytes count as unsigned")
        << QByteArray("\x01IRP\x02\xFF\x03"
                      "CHK=00000303\x04")
        << ChecksumState::Good << QByteArray("00000303") << QByteArray("00000303");
    QTest::newRow("one off") << QByteArray("\x01ROK\x02\x03"
                                           "CHK=00000206\x04")
                             << ChecksumState::Bad << QByteArray("00000206")
                             << QByteArray("00000205");
    // The m is one less than n, so the sum drops by one to 0x9CE while the received value stays
    // 0x9CF.
    QTest::newRow("body changed on the way")
        << QByteArray("\x01HMM\x02Kavelin versiom 201508121\x03"
                      "CHK=000009CF\x04")
        << ChecksumState::Bad << QByteArray("000009CF") << QByteArray("000009CE");
    // Exactly eight digits are required: seven, zero and nine digits are all Malformed, yet the
    // computed sum is still reported.
    QTest::newRow("seven digits") << QByteArray("\x01ROK\x02\x03"
                                                "CHK=0000205\x04")
                                  << ChecksumState::Malformed << QByteArray("0000205")
                                  << QByteArray("00000205");
    QTest::newRow("no digits") << QByteArray("\x01ROK\x02\x03"
                                             "CHK=\x04")
                               << ChecksumState::Malformed << QByteArray()
                               << QByteArray("00000205");
    QTest::newRow("nine digits") << QByteArray("\x01ROK\x02\x03"
                                               "CHK=000000205\x04")
                                 << ChecksumState::Malformed << QByteArray("000000205")
                                 << QByteArray("00000205");
    // Lower-case digits are Malformed even though they name the same value.
    QTest::newRow("lower-case hex")
        << QByteArray("\x01HMM\x02Kavelin version 201508121\x03"
                      "CHK=000009cf\x04")
        << ChecksumState::Malformed << QByteArray("000009cf") << QByteArray("000009CF");
    QTest::newRow("ETX without label")
        << QByteArray("\x01ROK\x02\x03"
                      "00000205\x04")
        << ChecksumState::Malformed << QByteArray("00000205") << QByteArray();
    QTest::newRow("ETX right before EOT")
        << QByteArray("\x01ROK\x02\x03\x04") << ChecksumState::Malformed << QByteArray()
        << QByteArray();
}

void TestLineCheck::verifyChecksum()
{
    QFETCH(QByteArray, packet);
    QFETCH(ChecksumState, state);
    QFETCH(QByteArray, received);
    QFETCH(QByteArray, computed);
    const linecheck::ChecksumCheck check = linecheck::verifyChecksum(packet);
    QCOMPARE(check.state, state);
    QCOMPARE(check.received, received);
    QCOMPARE(check.computed, computed);
}

// Each row names a request code and a reply, and gives the expected verdict text and ok flag. The
// rows expect SLR for SLM, HMM for HFL, IRP or AMB for IRQ, ROK for RFL and WHR for WHM, and also
// fix which reply codes carry a checksum.
void TestLineCheck::checkReply_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");

    QTest::newRow("start list") << QStringLiteral("SLM") << QByteArray("\x01SLR\x02NOK\x04") << true
                                << QStringLiteral("SLR, no checksum");
    QTest::newRow("ping with checksum") << QStringLiteral("HFL")
                                        << QByteArray("\x01HMM\x02Kavelin version 201508121\x03"
                                                      "CHK=000009CF\x04")
                                        << true << QStringLiteral("HMM, checksum 000009CF good");
    // Worked sum: 1 + A 65 + M 77 + B 66 + 2 + 3 + 275 = 489 = 0x1E9.
    QTest::newRow("athlete request answered AMB")
        << QStringLiteral("IRQ")
        << QByteArray("\x01"
                      "AMB\x02\x03"
                      "CHK=000001E9\x04")
        << true << QStringLiteral("AMB, checksum 000001E9 good");
    QTest::newRow("wrong reply code")
        << QStringLiteral("SLM") << QByteArray("\x01WHR\x02x\x04") << false
        << QStringLiteral("reply code WHR to SLM, expected SLR");
    QTest::newRow("wrong code to IRQ names both")
        << QStringLiteral("IRQ") << QByteArray("\x01SLR\x02x\x04") << false
        << QStringLiteral("reply code SLR to IRQ, expected IRP or AMB");
    QTest::newRow("checksum missing where the code carries one")
        << QStringLiteral("RFL") << QByteArray("\x01ROK\x02\x04") << false
        << QStringLiteral("ROK without checksum: ROK replies carry one");
    // WHR's sum, 87 + 72 + 82 + 6 + 275 = 522 = 0x20A, is correct, yet the reply still fails
    // because WHR replies must carry none.
    QTest::newRow("checksum where the code carries none")
        << QStringLiteral("WHM")
        << QByteArray("\x01WHR\x02\x03"
                      "CHK=0000020A\x04")
        << false << QStringLiteral("WHR with checksum: WHR replies carry none");
    QTest::newRow("bad checksum") << QStringLiteral("RFL")
                                  << QByteArray("\x01ROK\x02\x03"
                                                "CHK=00000204\x04")
                                  << false
                                  << QStringLiteral(
                                         "bad checksum: received 00000204, computed 00000205");
    // The malformed text quotes the received digits and also shows the computed sum.
    QTest::newRow("missing digits")
        << QStringLiteral("RFL")
        << QByteArray("\x01ROK\x02\x03"
                      "CHK=205\x04")
        << false
        << QStringLiteral("malformed checksum \"205\": ETX must be followed by CHK=, 8 "
                          "upper-case hex digits and EOT (sum 00000205)");
    QTest::newRow("no STX") << QStringLiteral("WHM") << QByteArray("\x01WHR\x04") << false
                            << QStringLiteral("not a packet: it needs SOH, a code, STX and EOT");
    // For an unknown request any reply code is accepted. 3 × Q 81 + 6 + 275 = 524 = 0x20C, so a
    // zero checksum fails.
    QTest::newRow("unknown request: any reply, checksum checked when present")
        << QStringLiteral("XYZ")
        << QByteArray("\x01QQQ\x02\x03"
                      "CHK=00000000\x04")
        << false << QStringLiteral("bad checksum: received 00000000, computed 0000020C");
    QTest::newRow("unknown request and reply without checksum")
        << QStringLiteral("XYZ") << QByteArray("\x01QQQ\x02\x04") << true
        << QStringLiteral("QQQ, no checksum");
    // The reply code goes through the same naming as showBytes, so BEL appears as <BEL>.
    QTest::newRow("control byte in a code shown by name")
        << QStringLiteral("XYZ") << QByteArray("\x01Q\x07Q\x02\x04") << true
        << QStringLiteral("Q<BEL>Q, no checksum");
}

void TestLineCheck::checkReply()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    const linecheck::ReplyVerdict verdict = linecheck::checkReply(request, reply);
    // The text is compared before ok, so a wrong verdict shows its message first.
    QCOMPARE(verdict.text, text);
    QCOMPARE(verdict.ok, ok);
}

QTEST_GUILESS_MAIN(TestLineCheck)
#include "tst_linecheck.moc"
