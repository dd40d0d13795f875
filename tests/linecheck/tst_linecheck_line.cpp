// The hytek-linecheck program on a pseudo-terminal. The test plays the bridge on the master: it
// reads each request as the program sends it and answers with a good reply, a bad one or none.

#include "protocol/packetreader.h"
#include "support/hytekbytes.h"
#include "support/ptypair.h"

#include <QProcess>
#include <QTest>

namespace {

// One request the program must send and the pieces of the answer, each written on its own
// (none: the bridge stays silent).
struct Exchange
{
    QByteArray request;
    QByteArrayList replyPieces;
};

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

// The requests as the program sends them: they may come two in one read when the first one is
// not answered.
class RequestStream
{
public:
    explicit RequestStream(PtyPair &pty) : pty(pty) {}

    // Reads from the master only when no whole request is buffered, so a second request that came
    // in the same read as the first is returned without reading again.
    QByteArray next()
    {
        while (items.isEmpty()) {
            const QByteArray chunk = pty.readPackets(1, 10000);
            // An empty chunk ends the loop instead of reading again, so a silent program makes
            // next() return an empty array rather than hang the test.
            if (chunk.isEmpty())
                return {};
            // One chunk may give zero, one or several items; bytes that do not yet make a whole
            // item are left to the reader, where rest() can still find them through pending().
            items += reader.feed(chunk);
        }
        // Requests are handed out in the order they arrived.
        return items.takeFirst().bytes;
    }
    // Everything the program sent beyond the scripted requests: whole requests not yet handed out,
    // then whatever the reader holds that is not yet an item; exchange() expects this to be empty
    // once the program has ended.
    QByteArray rest() const
    {
        QByteArray bytes;
        for (const hytek::PacketReader::Item &item : items)
            bytes += item.bytes;
        return bytes + reader.pending();
    }

private:
    PtyPair &pty;
    // Kept across calls of next(), so bytes left over from one chunk can join those of the next.
    hytek::PacketReader reader;
    // Parsed requests not yet returned by next(); more than one when a single read carried
    // several.
    QList<hytek::PacketReader::Item> items;
};

} // namespace

// Registers Exchange with Qt's meta-type system so that QList<Exchange> can be a QTest data column
// and be read back with QFETCH.
Q_DECLARE_METATYPE(Exchange)

class TestLineCheckLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exchange_data();
    void exchange();
    void usage_data();
    void usage();
};

// Each row gives extra arguments, the script for standard input, the scripted conversation, the
// expected exit code, and fragments that must and must not appear in standard output.
void TestLineCheckLine::exchange_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<Exchange>>("exchanges");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("printed");
    QTest::addColumn<QStringList>("notPrinted");

    // Used by rows where a reply is missing or wrong, so the program gives up after 300 ms; the
    // same number appears in the expected "within 300 ms" messages.
    const QStringList shortWait{QStringLiteral("--timeout"), QStringLiteral("300")};

    // With no script the request comes from the command line, and the empty script keeps
    // exchange() from adding --script -.
    QTest::newRow("single request from the command line")
        << QStringList{QStringLiteral("SLM"), QStringLiteral("3,1,2,0,1")} << QString()
        << QList<Exchange>{{request("SLM", "3,1,2,0,1"), {reply("SLR", "NOK", false)}}} << 0
        << QStringList{QStringLiteral("[1] SLM 3,1,2,0,1\n"
                                      "    sent      <SOH>SLM<STX>3,1,2,0,1<EOT>\n"
                                      "    received  <SOH>SLR<STX>NOK<EOT>\n"
                                      "    ok        SLR, no checksum\n"
                                      "1 request, 1 answered, 0 failed\n")}
        << QStringList{};

    QTest::newRow("good checksum")
        << QStringList{} << QStringLiteral("HFL") << QList<Exchange>{{kPing, {kPingReply}}} << 0
        << QStringList{QStringLiteral("    received  <SOH>HMM<STX>Kavelin version "
                                      "201508121<ETX>CHK=000009CF<EOT>\n"
                                      "    ok        HMM, checksum 000009CF good\n")}
        << QStringList{};

    // Only the last checksum digit changes, so the frame stays whole: the program receives the
    // reply, fails it on the checksum alone, exits 1 and counts it as answered but failed.
    QByteArray badPing = kPingReply;
    badPing.replace("000009CF", "000009CE");
    QTest::newRow("bad checksum")
        << QStringList{} << QStringLiteral("HFL") << QList<Exchange>{{kPing, {badPing}}} << 1
        << QStringList{QStringLiteral(
                           "    FAILED    bad checksum: received 000009CE, computed 000009CF\n"),
                       QStringLiteral("1 request, 1 answered, 1 failed\n")}
        << QStringList{};

    // The here-document's two lines go out joined by CR, and the report shows that CR as a new,
    // indented line under "sent"; the reply's three-digit checksum is reported as malformed rather
    // than compared.
    QTest::newRow("checksum with missing digits")
        << QStringList{} << QStringLiteral("RFL <<END\n3,1,2,,+0.3,,\n1,101,4,,,,10.52\nEND")
        << QList<Exchange>{{request("RFL", "3,1,2,,+0.3,,\r1,101,4,,,,10.52"),
                            {QByteArray("\x01ROK\x02\x03"
                                        "CHK=205\x04")}}}
        << 1
        << QStringList{QStringLiteral("    sent      <SOH>RFL<STX>3,1,2,,+0.3,,\n"
                                      "              1,101,4,,,,10.52<EOT>\n"),
                       QStringLiteral("    FAILED    malformed checksum \"205\"")}
        << QStringList{};

    // The bridge stays silent for WHM, so after 300 ms the program counts the request as failed
    // and not answered.
    QTest::newRow("no reply") << shortWait << QStringLiteral("WHM")
                              << QList<Exchange>{{kWhoAreYou, {}}} << 1
                              << QStringList{QStringLiteral(
                                     "    sent      <SOH>WHM<STX><EOT>\n"
                                     "    FAILED    no WHR reply within 300 ms\n"
                                     "1 request, 0 answered, 1 failed\n")}
                              << QStringList{};

    // Seven bytes and no EOT: SOH, the three letters SLR, STX and the two letters NO; the report
    // shows them as partial and gives that count in the failure.
    QTest::newRow("reply cut short")
        << shortWait << QStringLiteral("SLM 1,1,1,0,1")
        << QList<Exchange>{{request("SLM", "1,1,1,0,1"), {QByteArray("\x01SLR\x02NO")}}} << 1
        << QStringList{QStringLiteral("    partial   <SOH>SLR<STX>NO\n"
                                      "    FAILED    no complete SLR reply within 300 ms (7 "
                                      "bytes, no EOT)\n")}
        << QStringList{};

    // Three bytes of noise, a NUL and two tildes, come before the SOH and are reported as ignored;
    // the reply itself arrives in three writes that the report shows as one packet.
    QTest::newRow("reply split over reads after noise")
        << QStringList{} << QStringLiteral("WHM")
        << QList<Exchange>{{kWhoAreYou,
                            {QByteArray("\x00~~", 3), QByteArray("\x01WH"),
                             QByteArray("R\x02Kavelin"), QByteArray(" - Hytek\x04")}}}
        << 0
        << QStringList{QStringLiteral("    ignored   <NUL>~~  (3 bytes outside a packet)\n"
                                      "    received  <SOH>WHR<STX>Kavelin - Hytek<EOT>\n"
                                      "    ok        WHR, no checksum\n")}
        << QStringList{};

    // The first two requests carry !noreply, so the bridge answers nothing and they pass without
    // being answered; lowercase whm goes out as written, and of the three requests only WHM counts
    // as answered.
    QTest::newRow("requests never answered")
        << QStringList{} << QStringLiteral("NXE 3,1,2 !noreply\nwhm !noreply\nWHM\n")
        << QList<Exchange>{{request("NXE", "3,1,2"), {}},
                           {request("whm", {}), {}},
                           {kWhoAreYou, {kWhoIAm}}}
        << 0
        << QStringList{QStringLiteral("[1] NXE 3,1,2 !noreply\n"
                                      "    sent      <SOH>NXE<STX>3,1,2<EOT>\n"
                                      "    ok        no reply expected\n"
                                      "[2] whm !noreply\n"),
                       QStringLiteral("3 requests, 1 answered, 0 failed\n")}
        << QStringList{};

    // The reply's payload is Latin-1 with lines ended by CR; the report shows it as UTF-8, each
    // line and the EOT after the trailing CR on its own indented line.
    QTest::newRow("Latin-1 start list over several lines")
        << QStringList{} << QStringLiteral("SLM 3,1,2,0,1")
        << QList<Exchange>{{request("SLM", "3,1,2,0,1"),
                            {reply("SLR", "1,101,M\xFCller,Jos\xE9\r2,102,\xC5str\xF6m,Bj\xF6rn\r",
                                   false)}}}
        << 0
        << QStringList{utf8("    received  <SOH>SLR<STX>1,101,M\xC3\xBCller,Jos\xC3\xA9\n"
                            "              2,102,\xC3\x85str\xC3\xB6m,Bj\xC3\xB6rn\n"
                            "              <EOT>\n")}
        << QStringList{};

    // A WHR reply to SLM is flagged as a wrong code, and because no SLR follows, the 300 ms
    // timeout is a second failure for the same request.
    QTest::newRow("reply with the wrong code")
        << shortWait << QStringLiteral("SLM 3,1,2,0,1")
        << QList<Exchange>{{request("SLM", "3,1,2,0,1"), {kWhoIAm}}} << 1
        << QStringList{QStringLiteral("    FAILED    reply code WHR to SLM, expected SLR\n"
                                      "    FAILED    no SLR reply within 300 ms\n")}
        << QStringList{};

    // However the second reply is split from the first, it is flagged once: as a packet nobody
    // asked for, or as a wrong reply ahead of the ping's own.
    QTest::newRow("two replies to one request")
        << QStringList{} << QStringLiteral("WHM\nHFL")
        << QList<Exchange>{{kWhoAreYou, {kWhoIAm + kWhoIAm}}, {kPing, {kPingReply}}} << 1
        << QStringList{QStringLiteral("2 requests, 2 answered, 1 failed\n")} << QStringList{};

    // With --raw every packet also gets hex lines; the 21-byte WHR reply wraps after 16 bytes onto
    // an indented second line.
    QTest::newRow("raw adds hex")
        << QStringList{QStringLiteral("--raw")} << QStringLiteral("WHM")
        << QList<Exchange>{{kWhoAreYou, {kWhoIAm}}} << 0
        << QStringList{QStringLiteral("    sent      <SOH>WHM<STX><EOT>\n"
                                      "    hex       01 57 48 4D 02 04\n"),
                       QStringLiteral("    hex       01 57 48 52 02 4B 61 76 65 6C 69 6E 20 2D "
                                      "20 48\n"
                                      "              79 74 65 6B 04\n")}
        << QStringList{};

    // The second request is given as bytes because !checksum makes the program add a CHK field to
    // HFL; with --quiet only the failing request's heading shows, and the passing [1] WHM must
    // not.
    QTest::newRow("quiet prints failures only")
        << QStringList{QStringLiteral("--quiet")} << QStringLiteral("WHM\nHFL !checksum")
        << QList<Exchange>{{kWhoAreYou, {kWhoIAm}},
                           {QByteArray("\x01HFL\x02\x03"
                                       "CHK=000001F3\x04"),
                            {badPing}}}
        << 1
        << QStringList{QStringLiteral("[2] HFL !checksum\n"),
                       QStringLiteral("2 requests, 2 answered, 1 failed\n")}
        << QStringList{QStringLiteral("[1] WHM")};
}

// Starts the program on the slave side, feeds it the script, then plays the bridge on the master:
// each expected request must arrive before its reply pieces are written.
void TestLineCheckLine::exchange()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, script);
    QFETCH(QList<Exchange>, exchanges);
    QFETCH(int, exitCode);
    QFETCH(QStringList, printed);
    QFETCH(QStringList, notPrinted);

    PtyPair pty;
    // Fails the row, rather than skipping it, when no pseudo-terminal can be opened.
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");
    QProcess tool;
    // The program always gets the slave's name, so its traffic is seen on the master.
    QStringList toolArguments{QStringLiteral("--port"), pty.slaveName()};
    // "-" makes the program read its script from standard input, written just below.
    if (!script.isEmpty())
        toolArguments << QStringLiteral("--script") << QStringLiteral("-");
    tool.start(QStringLiteral(HYTEK_LINECHECK_PATH), toolArguments + arguments);
    QVERIFY(tool.waitForStarted(5000));
    tool.write(script.toUtf8());
    // Closing the write channel gives the program end of input once the script is read.
    tool.closeWriteChannel();

    RequestStream requests(pty);
    for (const Exchange &exchange : exchanges) {
        // A request that never comes yields an empty array from next() and fails here instead of
        // blocking the run.
        QCOMPARE(requests.next(), exchange.request);
        // Each piece goes out in its own write, so the program meets the same splits the row
        // describes.
        for (const QByteArray &piece : exchange.replyPieces)
            QVERIFY(pty.write(piece));
    }
    // Leaves room for the program's own timeouts and the closing summary.
    QVERIFY(tool.waitForFinished(10000));
    // Leftover requests or partial bytes mean the program sent more than the row scripted.
    QCOMPARE(requests.rest(), QByteArray());

    // Only standard output is checked here, since the report and the summary are expected there.
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    // If the program crashed, the failure message shows the report it had printed so far.
    QVERIFY2(tool.exitStatus() == QProcess::NormalExit, qPrintable(out));
    QCOMPARE(tool.exitCode(), exitCode);
    // Substring checks, so a row lists only the lines it cares about.
    for (const QString &text : printed)
        QVERIFY2(out.contains(text), qPrintable(out));
    for (const QString &text : notPrinted)
        QVERIFY2(!out.contains(text), qPrintable(out));
}

// Rows where the program stops by itself; all errors here exit with 2, and the fragment is looked
// for in standard output and standard error together.
void TestLineCheckLine::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("printed");

    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << QString() << 0
                             << QStringLiteral("hytek-linecheck 201508121\n");
    QTest::newRow("help names the script syntax")
        << QStringList{QStringLiteral("--help")} << QString() << 0 << QStringLiteral("!noreply");
    QTest::newRow("no line") << QStringList{QStringLiteral("WHM")} << QString() << 2
                             << QStringLiteral("give one of --port NAME, --connect HOST:PORT and "
                                               "--listen ADDRESS:PORT");
    QTest::newRow("port and connect")
        << QStringList{QStringLiteral("--port"), QStringLiteral("PTY"), QStringLiteral("--connect"),
                       QStringLiteral("127.0.0.1:4001"), QStringLiteral("WHM")}
        << QString() << 2 << QStringLiteral("give one of --port NAME");
    QTest::newRow("listen on a bare port")
        << QStringList{QStringLiteral("--listen"), QStringLiteral("4001"), QStringLiteral("WHM")}
        << QString() << 2 << QStringLiteral("--listen: '4001' names no address");
    QTest::newRow("connect without port")
        << QStringList{QStringLiteral("--connect"), QStringLiteral("bridge.local"),
                       QStringLiteral("WHM")}
        << QString() << 2 << QStringLiteral("--connect: 'bridge.local' has no port");
    QTest::newRow("neither script nor request")
        << QStringList{QStringLiteral("--port"), QStringLiteral("PTY")} << QString() << 2
        << QStringLiteral("give either --script FILE or one request");
    // A script on standard input and a request on the command line are refused with the same
    // message as giving neither.
    QTest::newRow("both script and request")
        << QStringList{QStringLiteral("--port"), QStringLiteral("PTY"), QStringLiteral("--script"),
                       QStringLiteral("-"), QStringLiteral("WHM")}
        << QStringLiteral("WHM") << 2 << QStringLiteral("give either --script FILE or one request");
    QTest::newRow("timeout not a number")
        << QStringList{QStringLiteral("--port"), QStringLiteral("PTY"), QStringLiteral("--timeout"),
                       QStringLiteral("soon"), QStringLiteral("WHM")}
        << QString() << 2 << QStringLiteral("--timeout wants a number of milliseconds");
    // The error names the input as <stdin> and gives the script line, 2, where the unknown flag
    // !nope stands.
    QTest::newRow("script error with its line")
        << QStringList{QStringLiteral("--port"), QStringLiteral("PTY"), QStringLiteral("--script"),
                       QStringLiteral("-")}
        << QStringLiteral("WHM\nNXE 1 !nope\n") << 2
        << QStringLiteral("hytek-linecheck: <stdin>:2: unknown flag !nope");
    // Left as written, since it holds no "PTY" to replace.
    QTest::newRow("port that does not exist")
        << QStringList{QStringLiteral("--port"), QStringLiteral("/nonexistent/tty"),
                       QStringLiteral("WHM")}
        << QString() << 2 << QStringLiteral("cannot open /nonexistent/tty");
}

// Runs the program with the row's arguments alone, with no --port or --script added, and checks
// the exit code and one message.
void TestLineCheckLine::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    QFETCH(QString, printed);

    // PTY stands for a real pseudo-terminal, so that only the error at hand can end the run.
    PtyPair pty;
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");
    // Every "PTY" inside an argument, as a substring, becomes the slave's name.
    arguments.replaceInStrings(QStringLiteral("PTY"), pty.slaveName());
    QProcess tool;
    tool.start(QStringLiteral(HYTEK_LINECHECK_PATH), arguments);
    QVERIFY(tool.waitForStarted(5000));
    tool.write(script.toUtf8());
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(10000));
    // A message may go to either stream, so both are joined before the search.
    const QString out =
        QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    QCOMPARE(tool.exitCode(), exitCode);
    QVERIFY2(out.contains(printed), qPrintable(out));
}

// Runs the slots without a GUI application object; the moc include supplies the meta-object code
// for the class declared in this file.
QTEST_GUILESS_MAIN(TestLineCheckLine)
#include "tst_linecheck_line.moc"
