// The files of the exchange with the timing software as text and bytes: the three meet data
// files for a small meet, their code sets, and result files read into the intake's layout.

#include "lynx/liffile.h"
#include "lynx/lynxencoding.h"
#include "lynx/lynxfiles.h"
#include "results/resultstable.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// UTF-16 bytes built unit by unit, independently of the converters under test.
QByteArray utf16(const QString &text, bool littleEndian)
{
    // The byte-order mark comes first: FF FE for little-endian, FE FF for big-endian. Each UTF-16
    // code unit then follows as two bytes, so the expected bytes do not depend on the decoder that
    // is being tested.
    QByteArray out(littleEndian ? "\xFF\xFE" : "\xFE\xFF");
    for (const QChar c : text) {
        // Splits each 16-bit unit into its low and high byte. For 'A' (0x0041), little-endian
        // appends 0x41 then 0x00, and big-endian appends 0x00 then 0x41. A character outside the
        // basic plane arrives as two surrogate QChars, and each is written on its own.
        const char low = char(c.unicode() & 0xFF);
        const char high = char(c.unicode() >> 8);
        out.append(littleEndian ? low : high);
        out.append(littleEndian ? high : low);
    }
    return out;
}

// Aborts the whole run through qFatal when the name is unknown, so every caller gets a real
// CodeSet and no data row can pass with an empty optional.
CodeSet codeSet(const QString &name)
{
    const std::optional<CodeSet> set = codeSetFromName(name);
    if (!set)
        qFatal("no code set named %s", qPrintable(name));
    return *set;
}

// The brace order is id, lane, last name, first name, affiliation. The id is kept as text, so a
// leading zero such as "020" survives into the files.
LynxCompetitor competitor(const char *id, quint32 lane, const QString &last, const QString &first,
                          const QString &affiliation)
{
    return {QString::fromLatin1(id), lane, last, first, affiliation};
}

// Two heats of one event, one with no competitors yet, and a final whose name holds a comma.
QList<LynxHeat> meetHeats()
{
    // This heat's competitors cover a comma, embedded quotes, a CR LF and letters outside Latin-1.
    // eventText expects the CR LF in "TV\r\nBonn" to come out as two spaces, "TV  Bonn": each
    // line-end character becomes one space.
    LynxHeat heat2;
    // The three numbers are event, round and heat. They appear in that order in the schedule line
    // "3,1,2" and as eventNumber, roundNumber and heatNumber in lif().
    heat2.numbers = {3, 1, 2};
    heat2.eventName = QStringLiteral("100m Women");
    heat2.competitors = {
        competitor("020", 4, QStringLiteral("Dubois"), QStringLiteral("Chloé"),
                   QStringLiteral("LG Eifel-Ahr, Seniors")),
        competitor("7", 5, QStringLiteral("Meyer"), QStringLiteral("Florence \"Flo\""),
                   QStringLiteral("TV\r\nBonn")),
        competitor("101", 6, QStringLiteral("Šimić"), QStringLiteral("Ondřej"),
                   QStringLiteral("SK Praha")),
    };
    // Without competitors, this heat contributes only its header line "3,1,3,100m Women" to the
    // event file and still gets its own schedule line.
    LynxHeat heat3;
    heat3.numbers = {3, 1, 3};
    heat3.eventName = QStringLiteral("100m Women");
    LynxHeat final;
    final.numbers = {5, 2, 1};
    // The comma in this name forces quoting in the event file's header line as well, giving
    // "\"200m Men, Final\"".
    final.eventName = QStringLiteral("200m Men, Final");
    // An empty affiliation still gets its field, so the competitor line ends in a trailing comma:
    // ",8,1,Lee,Sam,".
    final.competitors = {competitor("8", 1, QStringLiteral("Lee"), QStringLiteral("Sam"), {})};
    return {heat2, heat3, final};
}

// Uses the same people as heat2, but with "TV Bonn" written without a line break. That lets
// kPeopleText serve as the exact expected text and lets the encode round trip compare equal.
QList<LynxPerson> meetPeople()
{
    return {
        {QStringLiteral("020"), QStringLiteral("Dubois"), QStringLiteral("Chloé"),
         QStringLiteral("LG Eifel-Ahr, Seniors")},
        {QStringLiteral("7"), QStringLiteral("Meyer"), QStringLiteral("Florence \"Flo\""),
         QStringLiteral("TV Bonn")},
        {QStringLiteral("101"), QStringLiteral("Šimić"), QStringLiteral("Ondřej"),
         QStringLiteral("SK Praha")},
    };
}

// The expected people file uses CR LF after every line. A field holding a comma is quoted, and a
// field holding quotes is quoted with each inner quote doubled; every other field stays bare.
const QString kPeopleText = QStringLiteral("020,Dubois,Chloé,\"LG Eifel-Ahr, Seniors\"\r\n"
                                           "7,Meyer,\"Florence \"\"Flo\"\"\",TV Bonn\r\n"
                                           "101,Šimić,Ondřej,SK Praha\r\n");

} // namespace

// Each slot ending in _data fills the rows for the QtTest slot of the same name without the
// suffix. Because Q_OBJECT is in a .cpp file, the moc include at the end is required.
class TestLynxFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scheduleText();
    void eventText();
    void peopleText();
    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void codeSetNames();
    void lif_data();
    void lif();
    void hostileLif_data();
    void hostileLif();
};

void TestLynxFiles::scheduleText()
{
    // One "event,round,heat" line per heat, in list order, each ending in CR LF. An empty list
    // gives an empty string, not a lone line end.
    QCOMPARE(lynxScheduleText(meetHeats()), QStringLiteral("3,1,2\r\n3,1,3\r\n5,2,1\r\n"));
    QCOMPARE(lynxScheduleText({}), QString());
}

void TestLynxFiles::eventText()
{
    // Each heat's header line is followed by one line per competitor. Every competitor line starts
    // with an empty field, so it cannot be mistaken for a header.
    QCOMPARE(lynxEventText(meetHeats()),
             QStringLiteral("3,1,2,100m Women\r\n"
                            ",020,4,Dubois,Chloé,\"LG Eifel-Ahr, Seniors\"\r\n"
                            ",7,5,Meyer,\"Florence \"\"Flo\"\"\",TV  Bonn\r\n"
                            ",101,6,Šimić,Ondřej,SK Praha\r\n"
                            "3,1,3,100m Women\r\n"
                            "5,2,1,\"200m Men, Final\"\r\n"
                            ",8,1,Lee,Sam,\r\n"));
}

void TestLynxFiles::peopleText()
{
    QCOMPARE(lynxPeopleText(meetPeople()), kPeopleText);
    QCOMPARE(lynxPeopleText({}), QString());
}

void TestLynxFiles::encode_data()
{
    // lynxSet names the Lynx-side code set and singleByte the set used for single-byte files.
    // roundTrip says whether decoding the output gives kPeopleText back.
    QTest::addColumn<QString>("lynxSet");
    QTest::addColumn<QString>("singleByte");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("roundTrip");

    QTest::newRow("single byte windows-1250")
        << "single"
        << "windows-1250"
        << QByteArray("020,Dubois,Chlo\xE9,\"LG Eifel-Ahr, Seniors\"\r\n"
                      "7,Meyer,\"Florence \"\"Flo\"\"\",TV Bonn\r\n"
                      "101,\x8Aimi\xE6,Ond\xF8"
                      "ej,SK Praha\r\n")
        << true;
    // Characters that the set cannot hold come out as '?'. That loss is why roundTrip is false
    // here: decoding cannot restore them.
    QTest::newRow("single byte windows-1252 lacks c acute and r caron")
        << "single"
        << "windows-1252"
        << QByteArray("020,Dubois,Chlo\xE9,\"LG Eifel-Ahr, Seniors\"\r\n"
                      "7,Meyer,\"Florence \"\"Flo\"\"\",TV Bonn\r\n"
                      "101,\x8Aimi?,Ond?ej,SK Praha\r\n")
        << false;
    QTest::newRow("single byte latin1 lacks all three")
        << "single"
        << "latin1"
        << QByteArray("020,Dubois,Chlo\xE9,\"LG Eifel-Ahr, Seniors\"\r\n"
                      "7,Meyer,\"Florence \"\"Flo\"\"\",TV Bonn\r\n"
                      "101,?imi?,Ond?ej,SK Praha\r\n")
        << false;
    // With the unicode set, the single-byte setting plays no part. The output is UTF-16
    // little-endian with its mark, as built by utf16().
    QTest::newRow("unicode whatever the single-byte set")
        << "unicode"
        << "latin1" << utf16(kPeopleText, true) << true;
}

void TestLynxFiles::encode()
{
    QFETCH(QString, lynxSet);
    QFETCH(QString, singleByte);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, roundTrip);

    // Unknown names give nullopt, and QVERIFY ends the row before the dereference below.
    const std::optional<LynxCodeSet> set = lynxCodeSetFromName(lynxSet);
    QVERIFY(set);
    const QByteArray encoded =
        encodeLynxFile(lynxPeopleText(meetPeople()), *set, codeSet(singleByte));
    QCOMPARE(encoded, bytes);
    // Only lossless rows are decoded back. For the unicode row, the mark rather than the
    // single-byte set decides how the bytes are read.
    if (roundTrip)
        QCOMPARE(decodeLynxFile(encoded, codeSet(singleByte)), kPeopleText);
}

void TestLynxFiles::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("singleByte");
    QTest::addColumn<QString>("text");

    // The name ends in CR LF, so each row also checks that line ends pass through decoding
    // unchanged.
    const QString name = QStringLiteral("Šimić\r\n");
    // The UTF-16LE mark overrides the latin1 setting.
    QTest::newRow("UTF-16LE mark wins over the setting") << utf16(name, true) << "latin1" << name;
    QTest::newRow("UTF-16BE mark") << utf16(name, false) << "windows-1252" << name;
    QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBF\xC5\xA0imi\xC4\x87\r\n")
                                << "windows-1250" << name;
    QTest::newRow("no mark: the single-byte set")
        << QByteArray("\x8Aimi\xE6\r\n") << "windows-1250" << name;
    // The same bytes read under windows-1252: without a mark, decoding follows the setting, so the
    // first letter comes out the same as in windows-1250 and the last one differs.
    QTest::newRow("no mark, other set")
        << QByteArray("\x8Aimi\xE6\r\n") << "windows-1252" << QStringLiteral("Šimiæ\r\n");
    // Five bytes: the mark, 'a' with its zero byte, then a lone 'b'. The odd half unit becomes one
    // U+FFFD. The explicit length is needed because the constructor without a length would stop at
    // the embedded NUL.
    QTest::newRow("UTF-16 cut in a character") << QByteArray("\xFF\xFE"
                                                             "a\0b",
                                                             5)
                                               << "latin1" << QStringLiteral("a\uFFFD");
    // Without a mark, bytes that form valid UTF-8 sequences are read as UTF-8, whatever the
    // single-byte setting.
    QTest::newRow("UTF-8 without a mark")
        << QByteArray("\xC5\xA0imi\xC4\x87\r\n") << "windows-1250" << name;
    QTest::newRow("UTF-8 without a mark, single-byte setting Windows-1252")
        << QByteArray("Chlo\xC3\xA9 \xC5\xA0imi\xC4\x87\r\n") << "windows-1252"
        << QStringLiteral("Chloé Šimić\r\n");
    // Bytes that do not form a valid UTF-8 sequence with their neighbours keep the whole text on
    // the single-byte set.
    QTest::newRow("a lone accented letter is single byte, not broken UTF-8")
        << QByteArray("Chlo\xE9 M\xFCller\r\n") << "windows-1252"
        << QStringLiteral("Chloé Müller\r\n");
    // Each lead byte is followed by a space or CR instead of a continuation byte, so the text is
    // read with the single-byte set.
    QTest::newRow("a UTF-8 lead byte without its continuation is single byte")
        << QByteArray("\xC5 \xC3\r\n") << "windows-1252" << QStringLiteral("Å Ã\r\n");
    // A mark with nothing after it decodes to an empty string, the same as no bytes at all.
    QTest::newRow("only a mark") << QByteArray("\xFF\xFE") << "latin1" << QString();
    QTest::newRow("empty") << QByteArray() << "windows-1250" << QString();
}

void TestLynxFiles::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, singleByte);
    QFETCH(QString, text);
    QCOMPARE(decodeLynxFile(bytes, codeSet(singleByte)), text);
}

void TestLynxFiles::codeSetNames()
{
    // Lookup accepts "Unicode" in any case, but "utf-16" is not a name. lynxCodeSetName gives the
    // lower-case form.
    QCOMPARE(lynxCodeSetFromName(u"single"), LynxCodeSet::SingleByte);
    QCOMPARE(lynxCodeSetFromName(u"Unicode"), LynxCodeSet::Unicode);
    QCOMPARE(lynxCodeSetFromName(u"utf-16"), std::nullopt);
    QCOMPARE(lynxCodeSetName(LynxCodeSet::SingleByte), QStringLiteral("single"));
    QCOMPARE(lynxCodeSetName(LynxCodeSet::Unicode), QStringLiteral("unicode"));
}

void TestLynxFiles::lif_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("singleByte");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("heat");
    QTest::addColumn<QString>("problem");   // a part of it; empty: none
    QTest::addColumn<QString>("firstTime"); // of the intake's first result; "": none
    QTest::addColumn<int>("shortLines");    // that the intake passes over

    const QString header = QStringLiteral("3,1,2,100m Women,+1.2,m/s,,");
    const QString first = QStringLiteral("1,020,4,Dubois,Chloé,LG Eifel,10.23");
    const QString second = QStringLiteral("2,101,6,Šimić,Ondřej,SK Praha,10.45");
    // This is the expected body: lines joined by a lone CR with no line end after the last,
    // whatever line ends the file used.
    const QString body = header + u'\r' + first + u'\r' + second;
    // Latin-1 cannot hold the letters of the second name, so these bytes and latin1Body spell it
    // in plain ASCII.
    const QByteArray latin1Lines = QByteArray("3,1,2,100m Women,+1.2,m/s,,\r\n"
                                              "1,020,4,Dubois,Chlo\xE9,LG Eifel,10.23\r\n"
                                              "2,101,6,Simic,Ondrej,SK Praha,10.45\r\n");
    const QString latin1Body =
        QString(body).replace(QStringLiteral("Šimić,Ondřej"), QStringLiteral("Simic,Ondrej"));

    QTest::newRow("CR LF") << latin1Lines << "latin1" << latin1Body << "3,1,2"
                           << ""
                           << "10.23" << 0;
    // CR alone and LF alone (next row) must give the same body as CR LF.
    QTest::newRow("CR only") << QByteArray(latin1Lines).replace("\r\n", "\r") << "latin1"
                             << latin1Body << "3,1,2"
                             << ""
                             << "10.23" << 0;
    QTest::newRow("LF only") << QByteArray(latin1Lines).replace("\r\n", "\n") << "latin1"
                             << latin1Body << "3,1,2"
                             << ""
                             << "10.23" << 0;
    // Lines starting with ';' and lines that are empty or only blanks are dropped, before and
    // after the results.
    QTest::newRow("comments and blank lines left out")
        << QByteArray("; FinishLynx results\r\n\r\n" + latin1Lines + "  \r\n;end\r\n\r\n")
        << "latin1" << latin1Body << "3,1,2"
        << ""
        << "10.23" << 0;
    // Quotes are removed and a doubled quote becomes one. A comma inside quotes becomes a space,
    // so "Women, Heats" turns into "Women  Heats" and the time stays in the seventh field,
    // "10.23".
    QTest::newRow("quoted names with commas do not shift the time")
        << QByteArray("3,1,2,\"100m Women, Heats\",+1.2,m/s,,\r\n"
                      "1,020,4,\"Jones, Jr.\",Bob,\"LG Eifel-Ahr, Seniors\",10.23\r\n"
                      "2,7,5,\"O\"\"Neil\",Flo,TV,10.45\r\n")
        << "latin1"
        << QStringLiteral("3,1,2,100m Women  Heats,+1.2,m/s,,\r"
                          "1,020,4,Jones  Jr.,Bob,LG Eifel-Ahr  Seniors,10.23\r"
                          "2,7,5,O\"Neil,Flo,TV,10.45")
        << "3,1,2"
        << ""
        << "10.23" << 0;
    // The trailing CR LF is dropped, so this body still ends without a line end.
    QTest::newRow("UTF-16LE with mark")
        << utf16(body + QStringLiteral("\r\n"), true) << "latin1" << body << "3,1,2"
        << ""
        << "10.23" << 0;
    QTest::newRow("UTF-16BE with mark") << utf16(body, false) << "windows-1252" << body << "3,1,2"
                                        << ""
                                        << "10.23" << 0;
    QTest::newRow("UTF-8 with mark")
        << QByteArray("\xEF\xBB\xBF" + body.toUtf8()) << "latin1" << body << "3,1,2"
        << ""
        << "10.23" << 0;
    QTest::newRow("windows-1250 single byte")
        << QByteArray("3,1,2,100m Women,+1.2,m/s,,\r\n"
                      "1,020,4,Dubois,Chlo\xE9,LG Eifel,10.23\r\n"
                      "2,101,6,\x8Aimi\xE6,Ond\xF8"
                      "ej,SK Praha,10.45\r\n")
        << "windows-1250" << body << "3,1,2"
        << ""
        << "10.23" << 0;
    // UTF-16 without its mark: every other byte is a NUL, which goes with the control bytes.
    QTest::newRow("wrong code set: UTF-16LE without mark read as single byte")
        << utf16(body, true).sliced(2) << "windows-1252"
        << QString(body).replace(QStringLiteral("Šimić,Ondřej"), QStringLiteral("`imi,OndYej"))
        << "3,1,2"
        << ""
        << "10.23" << 0;
    // The bytes 0x01, 0x1B, 0x7F and NUL are removed, turning "W\0omen" into "Women" and "0\x1B20"
    // into "020". QByteArrayLiteral keeps the embedded NUL.
    QTest::newRow("control bytes and NULs removed")
        << QByteArrayLiteral("3,1,2,\x01W\0omen,,,\r\n1,0\x1B"
                             "20,4,a\x7F,b,c,10.23\r\n")
        << "latin1" << QStringLiteral("3,1,2,Women,,,\r1,020,4,a,b,c,10.23") << "3,1,2"
        << ""
        << "10.23" << 0;
    // Three rows go: one with an empty place and time, one marked DNS, and one marked DQ with a
    // blank time. Only the placed row with 10.23 stays.
    QTest::newRow("unplaced rows without a time left out")
        << QByteArray("3,1,2,x,,,\r\n1,020,4,a,b,c,10.23,,,\r\n,021,5,d,e,f,,,,\r\n"
                      "DNS,022,6,g,h,i,DNS\r\nDQ,023,7,j,k,l, \r\n")
        << "latin1" << QStringLiteral("3,1,2,x,,,\r1,020,4,a,b,c,10.23,,,") << "3,1,2"
        << ""
        << "10.23" << 0;
    // Once its rows are dropped only the header is left, so the problem is "no result lines",
    // isUsable is false and the intake is not run.
    QTest::newRow("only unplaced rows") << QByteArray("3,1,2,x,,,\r\n,021,5,d,e,f,\r\n") << "latin1"
                                        << "3,1,2,x,,,"
                                        << "3,1,2"
                                        << "no result lines"
                                        << "" << 0;
    // A quote in the middle of an unquoted field is kept as it stands; it neither opens quoting
    // nor is removed.
    QTest::newRow("a bare quote inside an unquoted name is a character")
        << QByteArray("3,1,2,x,,,\r\n1,020,4,Portage Crossing - \"I Dunno\",b,c,10.23\r\n")
        << "latin1"
        << QStringLiteral("3,1,2,x,,,\r1,020,4,Portage Crossing - \"I Dunno\",b,c,10.23") << "3,1,2"
        << ""
        << "10.23" << 0;
    // The NUL is removed inside the name, and reading continues to the line's end and the next
    // line.
    QTest::newRow("a NUL for a letter does not end the line")
        << QByteArrayLiteral("3,1,2,x,,,\r\n1,020,4,Bo\0b,c,d,10.23\r\n2,021,5,e,f,g,10.31\r\n")
        << "latin1" << QStringLiteral("3,1,2,x,,,\r1,020,4,Bob,c,d,10.23\r2,021,5,e,f,g,10.31")
        << "3,1,2"
        << ""
        << "10.23" << 0;
    // "1,020" stays in the body. The intake counts it in shortLines and takes the first time,
    // 10.45, from the next line.
    QTest::newRow("lines too short passed through")
        << QByteArray("3,1,2,x,,,\r\n1,020\r\n2,7,5,M,F,T,10.45\r\n") << "latin1"
        << QStringLiteral("3,1,2,x,,,\r1,020\r2,7,5,M,F,T,10.45") << "3,1,2"
        << ""
        << "10.45" << 1;
    // The open quote swallows the rest of the line and turns its commas into spaces, leaving four
    // fields. The file is still usable, but the intake finds no result line and counts one short
    // line.
    QTest::newRow("quote that never closes keeps the line short")
        << QByteArray("3,1,2,x,,,\r\n1,020,4,\"Jones, Jr.,Bob,Club,10.23\r\n") << "latin1"
        << QStringLiteral("3,1,2,x,,,\r1,020,4,Jones  Jr. Bob Club 10.23") << "3,1,2"
        << ""
        << "" << 1;
    // Blanks around the header numbers are tolerated when reading the heat, and they are kept
    // verbatim in the body.
    QTest::newRow("blanks around the header numbers")
        << QByteArray(" 3 , 1 ,2,x,,,\r\n1,020,4,a,b,c,10.23\r\n") << "latin1"
        << QStringLiteral(" 3 , 1 ,2,x,,,\r1,020,4,a,b,c,10.23") << "3,1,2"
        << ""
        << "10.23" << 0;
    // Without a header, the heat stays at 0,0,0.
    QTest::newRow("empty file") << QByteArray() << "latin1"
                                << ""
                                << "0,0,0"
                                << "no heat header"
                                << "" << 0;
    QTest::newRow("only comments and blank lines") << QByteArray(";a\r\n\r\n \r\n") << "latin1"
                                                   << ""
                                                   << "0,0,0"
                                                   << "no heat header"
                                                   << "" << 0;
    QTest::newRow("header only") << QByteArray("3,1,2,100m,,,\r\n") << "latin1"
                                 << "3,1,2,100m,,,"
                                 << "3,1,2"
                                 << "no result lines"
                                 << "" << 0;
    QTest::newRow("first line no header")
        << QByteArray("Results of the day\r\n1,020,4,a,b,c,10.23\r\n") << "latin1"
        << "Results of the day\r1,020,4,a,b,c,10.23"
        << "0,0,0"
        << "no heat header"
        << "" << 0;
    // A negative heat number keeps the line from counting as a header.
    QTest::newRow("header with a negative heat")
        << QByteArray("3,1,-2,x,,,\r\n1,020,4,a,b,c,10.23\r\n") << "latin1"
        << "3,1,-2,x,,,\r1,020,4,a,b,c,10.23"
        << "0,0,0"
        << "no heat header"
        << "" << 0;
}

void TestLynxFiles::lif()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, singleByte);
    QFETCH(QString, body);
    QFETCH(QString, heat);
    QFETCH(QString, problem);
    QFETCH(QString, firstTime);
    QFETCH(int, shortLines);

    // Decoding with the row's single-byte set runs first, then the header is read. The heat is
    // compared as "event,round,heat" text.
    const LifFile file = readLifFile(decodeLynxFile(bytes, codeSet(singleByte)));
    QCOMPARE(file.body, body);
    QCOMPARE(QStringLiteral("%1,%2,%3")
                 .arg(file.heat.eventNumber)
                 .arg(file.heat.roundNumber)
                 .arg(file.heat.heatNumber),
             heat);
    QCOMPARE(file.isUsable(), problem.isEmpty());
    QVERIFY2(file.problem.contains(problem), qPrintable(file.problem));

    if (file.isUsable()) {
        // What the results intake makes of the body, as it would of an RFL request's.
        const ResultsTable table = readResultsTable(file.body, true);
        // The intake must accept every body that readLifFile accepts, and must find the same heat
        // in it.
        QVERIFY2(table.isUsable(), qPrintable(table.problem));
        QCOMPARE(table.heat, file.heat);
        QCOMPARE(table.shortLines.size(), shortLines);
        // An empty firstTime means the intake found no result lines at all.
        if (firstTime.isEmpty())
            QVERIFY(table.lines.isEmpty());
        else
            QCOMPARE(table.lines.value(0).time, firstTime);
    }
}

void TestLynxFiles::hostileLif_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // The fixed seed makes the garbage the same on every run, so a failing row can be repeated.
    QRandomGenerator random(20250614);
    // Leaving the array uninitialised is harmless because the loop overwrites every byte.
    QByteArray garbage(64 * 1024, Qt::Uninitialized);
    for (char &b : garbage)
        b = char(random.bounded(256));

    // 1 << 20 is 1,048,576 bytes of one unbroken field after the header.
    QTest::newRow("a 1 MB line") << QByteArray("3,1,2,x,,,\r\n1,020,4,") + QByteArray(1 << 20, 'a');
    // An opening quote followed by 1,048,576 commas, none of them ever closed.
    QTest::newRow("a 1 MB quoted field that never closes")
        << QByteArray("3,1,2,x,,,\r\n1,\"") + QByteArray(1 << 20, ',');
    QTest::newRow("garbage") << garbage;
    // The mark forces the garbage through the UTF-16 path instead of the single-byte one.
    QTest::newRow("garbage after a UTF-16 mark") << QByteArray("\xFF\xFE") + garbage;
    QTest::newRow("only NULs") << QByteArray(4096, '\0');
    QTest::newRow("only quotes and commas") << QByteArray("\",\"\",\"\"\",,\"\r\n\"\"\",\"");
    QTest::newRow("only line ends") << QByteArray("\r\n\r\r\n\n\n\r");
}

void TestLynxFiles::hostileLif()
{
    QFETCH(QByteArray, bytes);

    // Each input goes through all three single-byte sets; they only matter when the bytes carry no
    // mark.
    for (const CodeSet set : {CodeSet::Latin1, CodeSet::Windows1252, CodeSet::Windows1250}) {
        const LifFile file = readLifFile(decodeLynxFile(bytes, set));
        // Whatever the input, the only control character left in the body may be CR, the line
        // separator. Every other character below 0x20, and DEL, must have been removed.
        for (const QChar c : file.body) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                QCOMPARE(c, QChar(0x0D));
        }
        // Any body that readLifFile accepts must give resultLines at least two lines. The "header
        // only" row of lif shows a header alone is not accepted.
        if (file.isUsable())
            QVERIFY(resultLines(file.body).size() >= 2);
    }
}

// The test runs under QCoreApplication, with no GUI. The moc include must follow because
// TestLynxFiles is declared in this file.
QTEST_GUILESS_MAIN(TestLynxFiles)
#include "tst_lynxfiles.moc"
