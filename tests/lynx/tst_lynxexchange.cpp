// The file exchange against the demo meet on a real server: the meet data files the timing
// software reads (golden files, and the same heats as the schedule answer), written into a real
// folder in both code sets; and results files dropped into a real folder, stored into the
// database once, again after a change, never again after a restart, journalled when their heat
// does not exist.

#include "answers/meetanswers.h"
#include "core/lynxexchange.h"
#include "core/lynxmeetdata.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "lynx/lynxencoding.h"
#include "support/meetdbenv.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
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

private:
    // photofinishresult calls for the heat's participations since the log row: "bib seconds".
    QStringList resultsSince(qint64 id);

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

QStringList TestLynxExchange::resultsSince(qint64 id)
{
    QStringList results;
    const SqlResult rows =
        db->run("SELECT c.bib || ' ' || l.seconds::text FROM function_call_log l JOIN "
                "participants pt ON pt.participation = l.participation JOIN competitors c ON "
                "c.id = pt.competitor JOIN participations pn ON pn.id = l.participation WHERE "
                "l.id > $1 AND l.fn = 'photofinishresult' AND pn.heat = $2 ORDER BY l.id",
                {id, kWomen100Heat1});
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

QTEST_GUILESS_MAIN(TestLynxExchange)
#include "tst_lynxexchange.moc"
