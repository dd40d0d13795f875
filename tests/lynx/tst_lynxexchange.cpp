// The file exchange against the demo meet on a real server: the meet data files the timing
// software reads (golden files, and the same heats as the schedule answer), written into a real
// folder in both code sets; and results files dropped into a real folder, stored into the
// database once, again after a change, never again after a restart, journalled when their heat
// does not exist.

#include "answers/meetanswers.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "lynx/lynxencoding.h"
#include "lynx/lynxexchange.h"
#include "lynx/lynxmeetdata.h"
#include "support/meetdbenv.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int kChampionships = 2;
constexpr int kWomen100Heat1 = 11; // heat id of event 1, round 1, heat 1

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString golden(const char *name)
{
    return QString::fromUtf8(
        fileBytes(QStringLiteral(HYTEK_LYNX_GOLDEN_DIR "/") + QLatin1String(name)));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// A results file for the women's 100 m heat 1, as the timing software writes it: a header and a
// line per result; the lanes stay empty, so the drawn lanes that other tests read stay as they
// are.
QByteArray lifFor(const QByteArray &event, const QByteArray &time020, const QByteArray &time021)
{
    return event +
           ",1,1,100m Women,+0.2,m/s,,,12:00:00\r\n"
           "; written by the timing software\r\n"
           "1,020,,\"Dubois, Jr.\",Chlo\xe9,\"Athl\xe9 Club Li\xe8ge-Ouest\"," +
           time020 + "\r\n2,021,,Last,First,Team," + time021 + "\r\n";
}

} // namespace

class TestLynxExchange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void meetDataAsGolden();
    void sameHeatsAsTheSchedule();
    void inputFolderInBothCodeSets();
    void resultsFilesStoredOnce();
    void filesAsTheTimingSoftwareWritesThem_data();
    void filesAsTheTimingSoftwareWritesThem();
    void ledgerThatCannotBeReadPausesTheFolder();
    void ledgerThatCannotBeWrittenPausesTheFolder();

private:
    // photofinishresult calls for the heat's participations since the log row: "bib seconds", or
    // "bib seconds code" with the timing code.
    QStringList resultsSince(qint64 id, bool withCode = false);

    MeetDbEnv env;
    std::unique_ptr<MeetDatabase> db;
};

void TestLynxExchange::initTestCase()
{
    env = MeetDbEnv::load();
    if (!env.isAvailable())
        QSKIP(qPrintable(env.why));
    db = env.openDatabase();
    QVERIFY2(db, "cannot connect to the test meet database");
}

QStringList TestLynxExchange::resultsSince(qint64 id, bool withCode)
{
    QStringList results;
    const SqlResult rows = db->run(
        withCode ? "SELECT c.bib || ' ' || l.seconds::text || ' ' || l.timingcode FROM "
                   "function_call_log l JOIN "
                   "participants pt ON pt.participation = l.participation JOIN "
                   "competitors c ON c.id = pt.competitor JOIN participations pn ON pn.id "
                   "= l.participation WHERE l.id > $1 AND l.fn = 'photofinishresult' AND "
                   "pn.heat = $2 ORDER BY l.id"
                 : "SELECT c.bib || ' ' || l.seconds::text FROM function_call_log l JOIN "
                   "participants pt ON pt.participation = l.participation JOIN competitors c ON "
                   "c.id = pt.competitor JOIN participations pn ON pn.id = l.participation WHERE "
                   "l.id > $1 AND l.fn = 'photofinishresult' AND pn.heat = $2 ORDER BY l.id",
        {id, kWomen100Heat1});
    if (!rows.ok)
        qWarning("%s", qPrintable(rows.error));
    for (const QVariantList &row : rows.rows)
        results << row.value(0).toString();
    return results;
}

void TestLynxExchange::meetDataAsGolden()
{
    const std::optional<LynxMeetData> data = readLynxMeetData(*db, MeetChoice(kChampionships, 0));
    QVERIFY(data);
    // The demo meet has a team and an event with a comma in the name, and names outside Latin-1.
    QCOMPARE(lynxScheduleText(data->heats), golden("lynx.sch"));
    QCOMPARE(lynxEventText(data->heats), golden("lynx.evt"));
    QCOMPARE(lynxPeopleText(data->people), golden("lynx.ppl"));
}

void TestLynxExchange::sameHeatsAsTheSchedule()
{
    // Every session and all of them: the running order is the full schedule's, heat by heat.
    for (const int session : {0, 3, 5, 4}) {
        const MeetChoice choice(kChampionships, session);
        const std::optional<LynxMeetData> data = readLynxMeetData(*db, choice);
        QVERIFY(data);
        MeetAnswers answers(choice, *db);
        QStringList scheduled;
        for (const QString &line :
             answers.scheduleAnswer().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            scheduled << line.section(QLatin1Char(','), 0, 2);
        QCOMPARE(lynxScheduleText(data->heats).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts),
                 scheduled);
    }
}

void TestLynxExchange::inputFolderInBothCodeSets()
{
    QTemporaryDir single;
    QTemporaryDir unicode;
    for (const auto &[folder, set] :
         {std::pair{&single, LynxCodeSet::SingleByte}, std::pair{&unicode, LynxCodeSet::Unicode}}) {
        LynxExchange::Setup setup;
        setup.inputFolder = folder->path();
        setup.codeSet = set;
        LynxExchange exchange(env.settings(), setup);
        exchange.start();
        exchange.useChoice(kChampionships, 0);
        for (const char *name : {"lynx.sch", "lynx.evt", "lynx.ppl"})
            QCOMPARE(fileBytes(folder->filePath(QLatin1String(name))),
                     encodeLynxFile(golden(name), set, CodeSet::Windows1252));
    }
    // Single byte: Windows-1252 has the Western letters, and "?" for the Czech ř of "Ondřej".
    const QByteArray evt = fileBytes(single.filePath(QStringLiteral("lynx.evt")));
    QVERIFY(evt.contains(",070,4,Nov\xe1k,Ond?ej,\"LG Eifel-Ahr, Seniors\"\r\n"));
    // Unicode: UTF-16 with its byte-order mark, every letter kept.
    const QByteArray utf16 = fileBytes(unicode.filePath(QStringLiteral("lynx.evt")));
    QVERIFY(utf16.startsWith("\xff\xfe"));
    QVERIFY(decodeLynxFile(utf16, CodeSet::Windows1252).contains(QStringLiteral("Ondřej")));
}

void TestLynxExchange::resultsFilesStoredOnce()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("out")));
    const QString out = dir.filePath(QStringLiteral("out"));
    LynxExchange::Setup setup;
    setup.outputFolder = out;
    setup.journalPath = dir.filePath(QStringLiteral("journal.txt"));
    setup.ledgerPath = dir.filePath(QStringLiteral("ledger.txt"));
    setup.pollMs = 50;

    const qint64 start = lastLogId(*db);
    auto exchange = std::make_unique<LynxExchange>(env.settings(), setup);
    exchange->useChoice(kChampionships, 0);
    exchange->start();

    // Single byte, with a quoted name that holds a comma: every field stays in its place.
    QVERIFY(writeFile(out + QStringLiteral("/100m Women.lif"), lifFor("1", "11.02", "11.40")));
    QTRY_COMPARE(resultsSince(start),
                 (QStringList{QStringLiteral("020 11.02"), QStringLiteral("021 11.4")}));

    // The bridge starts again: the ledger knows the file, which is not stored a second time. A
    // second file, stored after the first was looked at, shows that the folder was read.
    exchange.reset();
    qint64 since = lastLogId(*db);
    exchange = std::make_unique<LynxExchange>(env.settings(), setup);
    exchange->useChoice(kChampionships, 0);
    exchange->start();
    QByteArray utf16("\xff\xfe");
    const QString text = QString::fromLatin1(lifFor("1", "12.01", "12.02"));
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QVERIFY(writeFile(out + QStringLiteral("/unicode.lif"), utf16));
    QTRY_COMPARE(resultsSince(since),
                 (QStringList{QStringLiteral("020 12.01"), QStringLiteral("021 12.02")}));

    // The picture is read again: the changed file is stored again, as a re-send would be.
    since = lastLogId(*db);
    QVERIFY(writeFile(out + QStringLiteral("/100m Women.lif"), lifFor("1", "11.03", "11.41")));
    QTRY_COMPARE(resultsSince(since),
                 (QStringList{QStringLiteral("020 11.03"), QStringLiteral("021 11.41")}));

    // A heat that does not exist: nothing stored, the body journalled.
    QVERIFY(writeFile(out + QStringLiteral("/nowhere.lif"), lifFor("99", "10.00", "10.01")));
    QTRY_VERIFY(fileBytes(setup.journalPath).contains("heat not found: event 99"));
    QVERIFY(fileBytes(setup.journalPath).contains("> 99,1,1,100m Women,+0.2,m/s,,,12:00:00\n"));
    QCOMPARE(fileBytes(setup.ledgerPath).count('\n'), 4);
}

namespace {

QStringList texts(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *text : list)
        out << QString::fromUtf8(text);
    return out;
}

// FinishLynx's widths: a 13-field header (event, round, heat, name, wind, unit, then the
// photo's number, times of day and the like) and 19-field result lines (place, ID, lane, names,
// affiliation, time, then licence, delta, reaction time, splits and user fields).
const QByteArray kHeader13 = "1,1,1,100m Women,+0.2,m/s,LIF-17,,,10:00:00.000,,,0";
const QByteArray kHeader11 = "1,1,1,100m Women,+0.2,m/s,LIF-17,,,10:00:00.000,";
QByteArray row19(const QByteArray &front)
{
    return front + ",LIC,0.123,0.145,,,,,,,,,";
}
QByteArray row17(const QByteArray &front)
{
    return front + ",LIC,0.123,0.145,,,,,,,,";
}
QByteArray row15(const QByteArray &front)
{
    return front + ",LIC,0.123,0.145,,,,";
}

} // namespace

void TestLynxExchange::filesAsTheTimingSoftwareWritesThem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("stored");  // "bib seconds code"
    QTest::addColumn<QStringList>("journal"); // parts of the journalled reason; empty: none

    QTest::newRow("19-field rows, minutes and tenths, a dead heat")
        << "100m Women Heat 1.lif"
        << QByteArray(kHeader13 + "\r\n" + row19("4,020,3,Dubois,Chlo\xe9,Club,1:58.50") + "\r\n" +
                      row19("4,021,4,Lenz,Ina,Club,12:10.70") + "\r\n" +
                      row19("6,042,5,Roth,Eva,Club,5:04.6") + "\r\n")
        << texts({"020 118.5 PHF", "021 730.7 PHF", "042 304.6 PHM"}) << QStringList{};
    QTest::newRow("17-field rows, 11-field header")
        << "100m Women Heat 1 (2).LIF"
        << QByteArray(kHeader11 + "\r\n" + row17("1,022,2,A,B,C,10.23") + "\r\n" +
                      row17("2,023,6,D,E,F,10.5") + "\r\n")
        << texts({"022 10.23 PHF", "023 10.5 PHM"}) << QStringList{};
    QTest::newRow("15-field rows, unplaced rows left out")
        << "100m Women-1 final results.lif"
        << QByteArray(kHeader13 + "\r\n" + row15("1,024,7,A,B,C,11.02") + "\r\n" +
                      row15(",025,8,D,E,F,") + "\r\n" + row15("DNF,026,1,G,H,I,DNF") + "\r\n")
        << texts({"024 11.02 PHF"}) << QStringList{};
    QTest::newRow("a bare quote inside a name, a NUL for a letter")
        << "quotes.lif"
        << QByteArray(
               kHeader13 + "\r\n" +
               row19(QByteArray("1,025,8,Portage Crossing - \"I Dunno\",Bo") + '\0' + "b,C,11.50") +
               "\r\n" + row19("2,026,1,\"Smith, Jr.\",Al,C,11.61") + "\r\n")
        << texts({"025 11.5 PHF", "026 11.61 PHF"}) << QStringList{};
    QTest::newRow("UTF-8 without a byte-order mark")
        << "utf8.lif"
        << QByteArray(kHeader13 + "\r\n" +
                      row19("1,020,1,\xc5\xa0imi\xc4\x87,Chlo\xc3\xa9,C,10.01") + "\r\n")
        << texts({"020 10.01 PHF"}) << QStringList{};
    QTest::newRow("Windows-1252") << "cp1252.lif"
                                  << QByteArray(kHeader13 + "\r\n" +
                                                row19("1,021,1,M\xfcller,\x8a\x9e,C,9.99") + "\r\n")
                                  << texts({"021 9.99 PHF"}) << QStringList{};
    QTest::newRow("an ID that is not a number among numbers")
        << "ids.lif"
        << QByteArray(kHeader13 + "\r\n" + row19("1,A12,2,X,Y,Z,10.10") + "\r\n" +
                      row19("2,042,3,Roth,Eva,C,10.20") + "\r\n")
        << texts({"042 10.2 PHF"}) << QStringList{};
    QTest::newRow("a text round (Heat)")
        << "other sport.lif"
        << QByteArray("1,Heat,1,500m,,,,,,,,\r\n" + row19("1,020,1,A,B,C,41.20") + "\r\n")
        << QStringList{} << texts({"results file other sport.lif", "1,Heat,1,500m"});
    QTest::newRow("a text round (St. Final)")
        << "St Final.lif"
        << QByteArray("1,St. Final,1,500m,,,,,,,,\r\n" + row19("1,020,1,A,B,C,41.20") + "\r\n")
        << QStringList{} << texts({"results file St Final.lif", "1,St. Final,1"});
    QTest::newRow("a heat that does not exist")
        << "100m Women Heat 9.lif"
        << QByteArray("1,1,9,100m Women,+0.2,m/s,LIF-17,,,10:00:00.000,,,0\r\n" +
                      row19("1,020,1,A,B,C,11.00") + "\r\n")
        << QStringList{}
        << texts({"results file 100m Women Heat 9.lif (header 1,1,9,100m Women",
                  "heat not found: event 1, round 1, heat 9"});
}

void TestLynxExchange::filesAsTheTimingSoftwareWritesThem()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, journal);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("out")));
    LynxExchange::Setup setup;
    setup.outputFolder = dir.filePath(QStringLiteral("out"));
    setup.journalPath = dir.filePath(QStringLiteral("journal.txt"));
    setup.ledgerPath = dir.filePath(QStringLiteral("ledger.txt"));
    setup.pollMs = 50;
    LynxExchange exchange(env.settings(), setup);
    QSignalSpy handled(&exchange, &LynxExchange::resultsHandled);
    exchange.useChoice(kChampionships, 0);
    exchange.start();

    const qint64 since = lastLogId(*db);
    QVERIFY(writeFile(setup.outputFolder + QLatin1Char('/') + name, bytes));
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 1, 10000);
    QCOMPARE(handled.first().at(0).value<ResultsReport>().stored, journal.isEmpty());
    QCOMPARE(resultsSince(since, true), stored);
    const QString journalled = QString::fromUtf8(fileBytes(setup.journalPath));
    if (journal.isEmpty())
        QVERIFY2(journalled.isEmpty(), qPrintable(journalled));
    for (const QString &part : journal)
        QVERIFY2(journalled.contains(part), qPrintable(journalled));
    // Handed over, stored or journalled: in the ledger.
    QTRY_COMPARE(fileBytes(setup.ledgerPath).count('\n'), 1);
}

void TestLynxExchange::ledgerThatCannotBeReadPausesTheFolder()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("out")));
    LynxExchange::Setup setup;
    setup.outputFolder = dir.filePath(QStringLiteral("out"));
    setup.journalPath = dir.filePath(QStringLiteral("journal.txt"));
    // A folder where the ledger should be: it cannot be read, root included.
    setup.ledgerPath = dir.filePath(QStringLiteral("ledger.txt"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ledger.txt")));
    setup.pollMs = 50;
    QVERIFY(writeFile(setup.outputFolder + QStringLiteral("/100m Women.lif"),
                      lifFor("1", "11.21", "11.22")));

    const qint64 since = lastLogId(*db);
    LynxExchange exchange(env.settings(), setup);
    QSignalSpy handled(&exchange, &LynxExchange::resultsHandled);
    QSignalSpy problems(&exchange, &LynxExchange::folderProblemChanged);
    exchange.useChoice(kChampionships, 0);
    exchange.start();
    QVERIFY2(exchange.folderProblem().startsWith(QStringLiteral("results folder paused: the "
                                                                "ledger ")),
             qPrintable(exchange.folderProblem()));
    QVERIFY(exchange.folderProblem().contains(QStringLiteral("cannot be read")));
    QCOMPARE(problems.size(), 1);

    // Paused: many polls go by and the file already in the folder is not stored.
    QVERIFY(!handled.wait(20 * setup.pollMs));
    QCOMPARE(resultsSince(since), QStringList());

    // The ledger can be read again: the folder resumes by itself and stores the file once.
    QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("ledger.txt")));
    QTRY_COMPARE(exchange.folderProblem(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(
        resultsSince(since),
        (QStringList{QStringLiteral("020 11.21"), QStringLiteral("021 11.22")}), 10000);
    QCOMPARE(problems.size(), 2);
    QTRY_COMPARE(fileBytes(setup.ledgerPath).count('\n'), 1);
    QCOMPARE(handled.size(), 1);
}

void TestLynxExchange::ledgerThatCannotBeWrittenPausesTheFolder()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("out")));
    LynxExchange::Setup setup;
    setup.outputFolder = dir.filePath(QStringLiteral("out"));
    setup.journalPath = dir.filePath(QStringLiteral("journal.txt"));
    // The ledger's folder is a file: the ledger can be read (it does not exist) but not made.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("data")), "not a folder"));
    setup.ledgerPath = dir.filePath(QStringLiteral("data/ledger.txt"));
    setup.pollMs = 50;

    const qint64 since = lastLogId(*db);
    LynxExchange exchange(env.settings(), setup);
    QSignalSpy handled(&exchange, &LynxExchange::resultsHandled);
    exchange.useChoice(kChampionships, 0);
    exchange.start();
    QCOMPARE(exchange.folderProblem(), QString());

    // The first file is stored; its ledger line cannot be written, so the folder pauses.
    QVERIFY(
        writeFile(setup.outputFolder + QStringLiteral("/a.lif"), lifFor("1", "11.31", "11.32")));
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 1, 10000);
    QTRY_VERIFY(exchange.folderProblem().contains(QStringLiteral("cannot be written")));
    QVERIFY(
        writeFile(setup.outputFolder + QStringLiteral("/b.lif"), lifFor("1", "11.33", "11.34")));
    QVERIFY(!handled.wait(20 * setup.pollMs));

    // The folder can be made: the waiting line is written, the folder resumes, the second file is
    // stored and the first is not stored again.
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("data"))));
    QTRY_COMPARE_WITH_TIMEOUT(
        resultsSince(since),
        (QStringList{QStringLiteral("020 11.31"), QStringLiteral("021 11.32"),
                     QStringLiteral("020 11.33"), QStringLiteral("021 11.34")}),
        10000);
    QCOMPARE(exchange.folderProblem(), QString());
    QTRY_COMPARE(fileBytes(setup.ledgerPath).count('\n'), 2);
    QCOMPARE(handled.size(), 2);
}

QTEST_GUILESS_MAIN(TestLynxExchange)
#include "tst_lynxexchange.moc"
