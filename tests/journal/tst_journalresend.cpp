// Journal entries sent again through the results intake into the real meet database: what the
// stored functions received (function_call_log), the outcome records appended to the journal,
// and that nothing is journalled twice or stored twice, also when two resends are asked for at
// once or one holds the journal's lock. REM bodies only: they change no lanes, so
// the start lists that other tests read from the shared database stay as they are.

#include "core/meetservice.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "journal/journalreader.h"
#include "journal/journalresend.h"
#include "journal/resultsjournal.h"
#include "results/intakestore.h"
#include "results/resultsintake.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int kCompetition = 2;

// The demo meet's 100m Women (competition 2, event 1 round 1 heat 1), or any other heat.
QString remBody(int event, const QString &time)
{
    return QStringLiteral("%1,1,1,100m Women,,+0.3,x\r1,,020,Last,First,Team,,%2\r"
                          "2,,021,Last,First,Team,,11.40")
        .arg(event)
        .arg(time);
}

// What the journal's module logged, to wait for a resend to say that it waits.
QStringList resultsMessages;
QtMessageHandler previousHandler = nullptr;

void keepResultsMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "hytekbridge.journal") == 0)
        resultsMessages << message;
    previousHandler(type, context, message);
}

// The whole journal (or the entries named by keys) sent again through the intake, in the
// competition its context holds, as hytekbridge --resend-journal sends it.
ResendRun resendThrough(ResultsIntake &intake, MeetChoice &context, MeetDatabase &db,
                        ResultsJournal &journal, const QStringList &keys = {})
{
    IntakeStore store(context, db, intake, IntakeStore::Limit::None);
    return resendJournal(store, journal, context.competition, keys);
}

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestJournalResend : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void resend_data();
    void resend();
    void storedEntriesAreNotSentTwice();
    void supersededEntryIsNotStoredOverANewerResult();
    void chosenEntriesOnly();
    void twoClicksAndALineRequest();
    void resendWaitsForTheLockHolder();

private:
    // The seconds given to photofinishresult after that log row, for the bibs 020 and 021 of the
    // 100m Women.
    QStringList resultsSince(qint64 id);

    MeetDbEnv env;
    std::unique_ptr<MeetDatabase> db;
    QTemporaryDir dir;
    ResultsJournal journal;
    MeetChoice context{kCompetition, 0};
};

void TestJournalResend::initTestCase()
{
    env = MeetDbEnv::load();
    if (!env.isAvailable())
        QSKIP(qPrintable(env.why));
    QVERIFY(dir.isValid());
    db = env.openDatabase();
    QVERIFY2(db, "cannot connect to the test meet database");
    journal.setPath(dir.filePath(QStringLiteral("results-journal.txt")));
    previousHandler = qInstallMessageHandler(keepResultsMessages);
}

void TestJournalResend::init()
{
    QFile::remove(journal.path());
    context.competition = kCompetition;
}

QStringList TestJournalResend::resultsSince(qint64 id)
{
    const SqlResult rows =
        db->run(QStringLiteral("SELECT p.competitors_bib, l.seconds::text FROM function_call_log l "
                               "JOIN _participants p ON p.participations_id = l.participation "
                               "WHERE l.id > $1 AND l.fn = 'photofinishresult' AND "
                               "p.participations_heat = 11 ORDER BY l.id"),
                {id});
    if (!rows.ok)
        return {QStringLiteral("log not readable: ") + rows.error};
    QStringList results;
    for (const QVariantList &row : rows.rows)
        results << row.at(0).toString() + QLatin1Char(' ') + row.at(1).toString();
    return results;
}

void TestJournalResend::resend_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("meant");  // the competition the entry names; 0: an older entry
    QTest::addColumn<int>("chosen"); // the competition chosen when the resend is asked for
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("reason"); // a part of it
    QTest::addColumn<QStringList>("results");

    const QStringList stored{QStringLiteral("020 11.07"), QStringLiteral("021 11.4")};
    QTest::newRow("heat in the meet: stored") << remBody(1, QStringLiteral("11.07")) << kCompetition
                                              << kCompetition << true << QString() << stored;
    QTest::newRow("another competition chosen now: stored where it was meant to go")
        << remBody(1, QStringLiteral("11.07")) << kCompetition << 0 << true << QString() << stored;
    QTest::newRow("meant for another competition: not in the one chosen now")
        << remBody(1, QStringLiteral("11.07")) << 3 << kCompetition << false
        << QStringLiteral("heat not found: event 1, round 1, heat 1 in competition 3")
        << QStringList();
    QTest::newRow("an older entry: the chosen competition, and the outcome says so")
        << remBody(1, QStringLiteral("11.07")) << 0 << kCompetition << true
        << QStringLiteral("the entry does not name its own competition: it went to the one "
                          "chosen now")
        << stored;
    QTest::newRow("heat not in the meet: failed again")
        << remBody(99, QStringLiteral("11.07")) << kCompetition << kCompetition << false
        << QStringLiteral("heat not found: event 99, round 1, heat 1 in competition 2")
        << QStringList();
    QTest::newRow("no competition chosen: failed again")
        << remBody(1, QStringLiteral("11.07")) << 0 << 0 << false
        << QStringLiteral("no competition is chosen") << QStringList();
}

void TestJournalResend::resend()
{
    QFETCH(QString, body);
    QFETCH(int, meant);
    QFETCH(int, chosen);
    QFETCH(bool, stored);
    QFETCH(QString, reason);
    QFETCH(QStringList, results);

    // Journalled as the bridge does it while the server is away.
    MeetDatabase sender(env.settings());
    QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("meet database unavailable: x"),
                           body, ResultsIntake::placeOf(MeetChoice(meant, 0), sender)));
    const QString entry = readAll(journal.path());
    const JournalEntry journalled = readResultsJournal(journal.path()).entries.value(0);
    QCOMPARE(journalled.place.competition, meant);

    context.competition = chosen;
    ResultsIntake intake(context, sender, journal);
    const qint64 before = lastLogId(*db);
    const ResendRun run = resendThrough(intake, context, sender, journal);

    QVERIFY(run.isRead());
    QCOMPARE(run.outcomes.size(), 1);
    const ResendOutcome &outcome = run.outcomes.first();
    QCOMPARE(outcome.stored, stored);
    QCOMPARE(outcome.entryTime, journalled.time);
    QCOMPARE(outcome.code, QStringLiteral("REM"));
    QCOMPARE(outcome.heat, journalled.heat);
    QVERIFY2(outcome.reason.contains(reason), qPrintable(outcome.reason));
    QVERIFY(outcome.recorded);
    QCOMPARE(run.allStored(), stored);
    QCOMPARE(resultsSince(before), results);

    // The entry stays as it was, with one outcome record after it and no second copy.
    const QString after = readAll(journal.path());
    QVERIFY(after.startsWith(entry));
    const QString record = after.mid(entry.size());
    // A body stored says where: the line of its place follows.
    QCOMPARE(record.count(QLatin1Char('\n')), stored ? 3 : 2);
    QVERIFY2(record.contains(QStringLiteral(" resent %1: %2")
                                 .arg(journalled.key(),
                                      stored ? QStringLiteral("stored")
                                             : QStringLiteral("failed again: ") + outcome.reason)),
             qPrintable(record));
    if (stored)
        QVERIFY2(record.contains(
                     QStringLiteral("\n@ competition=%1 session=0 database=").arg(kCompetition)),
                 qPrintable(record));

    const JournalReading reading = readResultsJournal(journal.path());
    QCOMPARE(reading.entries.size(), 1);
    QCOMPARE(reading.entries.first().state,
             stored ? JournalEntry::State::Stored : JournalEntry::State::FailedAgain);
    QCOMPARE(reading.waitingCount(), stored ? 0 : 1);
    if (!stored)
        QVERIFY(reading.entries.first().lastReason.contains(reason));
}

void TestJournalResend::storedEntriesAreNotSentTwice()
{
    QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("r"),
                           remBody(1, QStringLiteral("11.08"))));
    ResultsIntake intake(context, *db, journal);
    QCOMPARE(resendThrough(intake, context, *db, journal).storedCount(), 1);

    const qint64 before = lastLogId(*db);
    const QString file = readAll(journal.path());
    const ResendRun again = resendThrough(intake, context, *db, journal);
    QVERIFY(again.isRead());
    QVERIFY(again.outcomes.isEmpty());
    QVERIFY(again.allStored());
    QCOMPARE(lastLogId(*db), before);
    QCOMPARE(readAll(journal.path()), file);
}

void TestJournalResend::supersededEntryIsNotStoredOverANewerResult()
{
    // 11.11 journalled while the server was away; then the official's correction 11.12 of the
    // same heat came over the line and was stored in full.
    ResultsIntake intake(context, *db, journal);
    QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("meet database unavailable: x"),
                           remBody(1, QStringLiteral("11.11")),
                           ResultsIntake::placeOf(context, *db)));
    // Another heat's entry is not touched by it.
    QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("meet database unavailable: x"),
                           remBody(99, QStringLiteral("11.11")),
                           ResultsIntake::placeOf(context, *db)));
    QVERIFY(intake.processResults(remBody(1, QStringLiteral("11.12")), false));
    QVERIFY(readAll(journal.path()).contains(QStringLiteral(" stored 1/1/1\n@ competition=2 ")));

    JournalReading reading = readResultsJournal(journal.path());
    QCOMPARE(reading.entries.size(), 2);
    QVERIFY(reading.entries.at(0).superseded);
    QVERIFY(!reading.entries.at(1).superseded);
    QCOMPARE(reading.waitingCount(), 1);
    QCOMPARE(reading.supersededCount(), 1);

    // "Resend all" passes it over and says so; the other heat is tried.
    qint64 before = lastLogId(*db);
    const ResendRun all = resendThrough(intake, context, *db, journal);
    QCOMPARE(all.outcomes.size(), 1);
    QCOMPARE(all.outcomes.first().heat.eventNumber, 99u);
    QCOMPARE(all.superseded.size(), 1);
    QVERIFY2(all.superseded.first().reason.startsWith(QStringLiteral("superseded")),
             qPrintable(all.superseded.first().reason));
    QCOMPARE(resultsSince(before), QStringList());

    // A second body stored in full for the heat writes no further record: nothing else waits.
    const QString file = readAll(journal.path());
    QVERIFY(intake.processResults(remBody(1, QStringLiteral("11.12")), false));
    QCOMPARE(readAll(journal.path()), file);

    // Picked by the operator, it is stored all the same.
    before = lastLogId(*db);
    const ResendRun picked =
        resendThrough(intake, context, *db, journal, {reading.entries.at(0).key()});
    QCOMPARE(picked.storedCount(), 1);
    QCOMPARE(resultsSince(before),
             (QStringList{QStringLiteral("020 11.11"), QStringLiteral("021 11.4")}));
    reading = readResultsJournal(journal.path());
    QCOMPARE(reading.entries.at(0).state, JournalEntry::State::Stored);
}

void TestJournalResend::chosenEntriesOnly()
{
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("r"),
                           remBody(1, QStringLiteral("11.09")), now));
    QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("r"),
                           remBody(1, QStringLiteral("11.10")), now.addMSecs(1)));
    const QList<JournalEntry> entries = readResultsJournal(journal.path()).entries;
    QCOMPARE(entries.size(), 2);

    ResultsIntake intake(context, *db, journal);
    const qint64 before = lastLogId(*db);
    const ResendRun run = resendThrough(intake, context, *db, journal, {entries.at(1).key()});
    QCOMPARE(run.outcomes.size(), 1);
    QCOMPARE(run.outcomes.first().entryTime, entries.at(1).time);
    QCOMPARE(resultsSince(before),
             (QStringList{QStringLiteral("020 11.1"), QStringLiteral("021 11.4")}));

    const JournalReading reading = readResultsJournal(journal.path());
    QCOMPARE(reading.entries.at(0).state, JournalEntry::State::Waiting);
    QCOMPARE(reading.entries.at(1).state, JournalEntry::State::Stored);
}

void TestJournalResend::twoClicksAndALineRequest()
{
    // Three bodies of one millisecond, told apart by their marks.
    const QDateTime now = QDateTime::currentDateTime();
    const QStringList times{QStringLiteral("11.21"), QStringLiteral("11.22"),
                            QStringLiteral("11.23")};
    for (const QString &time : times)
        QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("r"), remBody(1, time), now));

    MeetService service(env.settings(), journal.path(), CodeSet::Latin1);
    QStringList happened;
    connect(&service, &MeetService::answered, this, [&](const QString &code, const QByteArray &) {
        happened << QStringLiteral("answered ") + code;
    });
    connect(&service, &MeetService::journalResent, this, [&](const ResendRun &run) {
        happened << QStringLiteral("resent: %1 of %2 stored")
                        .arg(run.storedCount())
                        .arg(run.outcomes.size());
    });
    const qint64 before = lastLogId(*db);

    // Resend all, twice, then a request from the line while the first resend runs.
    service.resendJournal({}, kCompetition);
    service.resendJournal({}, kCompetition);
    QMetaObject::invokeMethod(
        &service,
        [&] {
            service.answer(kWhoAreYou, kCompetition, 0, QDeadlineTimer(std::chrono::seconds(3)));
        },
        Qt::QueuedConnection);

    QTRY_COMPARE_WITH_TIMEOUT(happened.size(), 3, 30000);
    // The request is answered between two entries, not after the whole journal; the second
    // resend finds every entry stored and sends none again.
    QCOMPARE(happened,
             (QStringList{QStringLiteral("answered WHM"), QStringLiteral("resent: 3 of 3 stored"),
                          QStringLiteral("resent: 0 of 0 stored")}));
    QCOMPARE(resultsSince(before),
             (QStringList{QStringLiteral("020 11.21"), QStringLiteral("021 11.4"),
                          QStringLiteral("020 11.22"), QStringLiteral("021 11.4"),
                          QStringLiteral("020 11.23"), QStringLiteral("021 11.4")}));
    QCOMPARE(readAll(journal.path()).count(QStringLiteral(" resent ")), 3);
    QCOMPARE(readResultsJournal(journal.path()).waitingCount(), 0);
}

void TestJournalResend::resendWaitsForTheLockHolder()
{
    QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("r"),
                           remBody(1, QStringLiteral("11.31"))));
    QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("r"),
                           remBody(1, QStringLiteral("11.32"))));
    const qint64 before = lastLogId(*db);

    // Another resend (as another process's would) holds the journal's lock.
    ResultsIntake intake(context, *db, journal);
    IntakeStore store(context, *db, intake, IntakeStore::Limit::None);
    JournalResend holder(journal, {}, context.competition);
    QCOMPARE(holder.start(), JournalResend::Start::Started);
    JournalResend second(journal, {});
    QCOMPARE(second.start(), JournalResend::Start::Busy);

    MeetService service(env.settings(), journal.path(), CodeSet::Latin1);
    QList<ResendRun> runs;
    connect(&service, &MeetService::journalResent, this,
            [&](const ResendRun &run) { runs << run; });
    resultsMessages.clear();
    service.resendJournal({}, kCompetition);
    QTRY_VERIFY(
        !resultsMessages.filter(QStringLiteral("is being sent again by process")).isEmpty());
    QVERIFY(runs.isEmpty());

    while (holder.hasNext())
        holder.sendNext(store);
    QCOMPARE(holder.finish().storedCount(), 2);

    // Once the lock is free the waiting resend reads the journal afresh: nothing waits any more.
    QTRY_COMPARE_WITH_TIMEOUT(runs.size(), 1, 10000);
    QVERIFY(runs.first().isRead());
    QVERIFY(runs.first().outcomes.isEmpty());
    QCOMPARE(resultsSince(before),
             (QStringList{QStringLiteral("020 11.31"), QStringLiteral("021 11.4"),
                          QStringLiteral("020 11.32"), QStringLiteral("021 11.4")}));
    QCOMPARE(readAll(journal.path()).count(QStringLiteral(" resent ")), 2);
}

QTEST_GUILESS_MAIN(TestJournalResend)
#include "tst_journalresend.moc"
