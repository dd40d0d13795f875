// Journal entries sent again through the results intake into the real meet database: what the
// stored functions received (function_call_log), the outcome records appended to the journal,
// and that nothing is journalled twice or stored twice. REM bodies only: they change no lanes, so
// the start lists that other tests read from the shared database stay as they are.

#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "results/journalreader.h"
#include "results/journalresend.h"
#include "results/resultsintake.h"
#include "results/resultsjournal.h"
#include "support/meetdbenv.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The competition of the demo meet's 100m Women heat; init puts it back into context after a row
// that chose competition 0.
constexpr int kCompetition = 2;

// The demo meet's 100m Women (competition 2, event 1 round 1 heat 1), or any other heat.
QString remBody(int event, const QString &time)
{
    // Header fields are event, round 1, heat 1, the name, an empty field, the wind and a last
    // field, with the lines joined by carriage returns. For example, remBody(1, "11.07") gives bib
    // 020 time 11.07 and bib 021 time 11.40. These come back from the log as "020 11.07" and "021
    // 11.4", because the seconds are read as text without the trailing zero.
    return QStringLiteral("%1,1,1,100m Women,,+0.3,x\r1,,020,Last,First,Team,,%2\r"
                          "2,,021,Last,First,Team,,11.40")
        .arg(event)
        .arg(time);
}

QString readAll(const QString &path)
{
    QFile file(path);
    // A journal that does not exist or cannot be opened reads as an empty string.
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
    void chosenEntriesOnly();

private:
    // The seconds given to photofinishresult after that log row, for the bibs 020 and 021 of the
    // 100m Women.
    QStringList resultsSince(qint64 id);

    // Loaded in initTestCase. It gives the settings for the shared connection and for each
    // separate sender connection.
    MeetDbEnv env;
    std::unique_ptr<MeetDatabase> db;
    QTemporaryDir dir;
    // One journal file in the temporary directory, shared by every case and removed again by init.
    ResultsJournal journal;
    MeetChoice context{kCompetition, 0};
};

void TestJournalResend::initTestCase()
{
    // Without a configured test database the whole class is skipped rather than failed.
    env = MeetDbEnv::load();
    if (!env.isAvailable())
        QSKIP(qPrintable(env.why));
    QVERIFY(dir.isValid());
    db = env.openDatabase();
    QVERIFY2(db, "cannot connect to the test meet database");
    journal.setPath(dir.filePath(QStringLiteral("results-journal.txt")));
}

void TestJournalResend::init()
{
    // Each case starts with no journal, so the resend never picks up entries appended by an
    // earlier case.
    QFile::remove(journal.path());
    context.competition = kCompetition;
}

QStringList TestJournalResend::resultsSince(qint64 id)
{
    // Only photofinishresult rows for heat 11 written after the given id are read, in the order
    // they arrived. The seconds are cast to text, so 11.40 reads as 11.4.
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
    QTest::addColumn<int>("competition");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("reason"); // a part of it
    QTest::addColumn<QStringList>("results");

    // Event 1 is the heat in competition 2, so both lines are stored and the entry's reason is
    // expected to contain the empty string.
    QTest::newRow("heat in the meet: stored")
        << remBody(1, QStringLiteral("11.07")) << kCompetition << true << QString()
        << QStringList{QStringLiteral("020 11.07"), QStringLiteral("021 11.4")};
    // Event 99 matches no heat, so the entry fails again and its reason names the heat that was
    // looked for.
    QTest::newRow("heat not in the meet: failed again")
        << remBody(99, QStringLiteral("11.07")) << kCompetition << false
        << QStringLiteral("heat not found: event 99, round 1, heat 1 in competition 2")
        << QStringList();
    // Competition 0 means none is chosen, so nothing is looked up or stored.
    QTest::newRow("no competition chosen: failed again")
        << remBody(1, QStringLiteral("11.07")) << 0 << false
        << QStringLiteral("no competition is chosen") << QStringList();
}

void TestJournalResend::resend()
{
    QFETCH(QString, body);
    QFETCH(int, competition);
    QFETCH(bool, stored);
    QFETCH(QString, reason);
    QFETCH(QStringList, results);

    // Journalled as the bridge does it while the server is away.
    QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("meet database unavailable: x"),
                           body));
    const QString entry = readAll(journal.path());
    // value(0) yields a default-constructed entry if the journal could not be read back, which the
    // later comparisons would then expose.
    const JournalEntry journalled = readResultsJournal(journal.path()).entries.value(0);

    context.competition = competition;
    // The intake stores through its own connection built from env.settings(), while db is used
    // only to read the log.
    MeetDatabase sender(env.settings());
    ResultsIntake intake(context, sender, journal);
    // Taken before the resend, so resultsSince sees exactly the rows this resend wrote.
    const qint64 before = lastLogId(*db);
    const ResendRun run = resendJournal(intake, journal);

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
    // Whatever the resend appended after the untouched entry. Two newline characters are expected
    // in it, and no copy of the body.
    const QString record = after.mid(entry.size());
    QCOMPARE(record.count(QLatin1Char('\n')), 2);
    // The outcome line names the entry's key. It reads "stored", or "failed again: " followed by
    // the same reason the outcome carries.
    QVERIFY2(record.contains(QStringLiteral(" resent %1: %2")
                                 .arg(journalled.key(),
                                      stored ? QStringLiteral("stored")
                                             : QStringLiteral("failed again: ") + outcome.reason)),
             qPrintable(record));

    const JournalReading reading = readResultsJournal(journal.path());
    QCOMPARE(reading.entries.size(), 1);
    QCOMPARE(reading.entries.first().state,
             stored ? JournalEntry::State::Stored : JournalEntry::State::FailedAgain);
    // An entry that failed again still counts as waiting, so only a stored entry brings the count
    // to 0.
    QCOMPARE(reading.waitingCount(), stored ? 0 : 1);
    if (!stored)
        QVERIFY(reading.entries.first().lastReason.contains(reason));
}

void TestJournalResend::storedEntriesAreNotSentTwice()
{
    QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("r"),
                           remBody(1, QStringLiteral("11.08"))));
    ResultsIntake intake(context, *db, journal);
    // The first resend stores the entry and appends its outcome record.
    QCOMPARE(resendJournal(intake, journal).storedCount(), 1);

    const qint64 before = lastLogId(*db);
    const QString file = readAll(journal.path());
    // The second resend finds nothing to send. It writes no log row, appends nothing to the
    // journal, and with no outcomes allStored() is true.
    const ResendRun again = resendJournal(intake, journal);
    QVERIFY(again.isRead());
    QVERIFY(again.outcomes.isEmpty());
    QVERIFY(again.allStored());
    QCOMPARE(lastLogId(*db), before);
    QCOMPARE(readAll(journal.path()), file);
}

void TestJournalResend::chosenEntriesOnly()
{
    const QDateTime now = QDateTime::currentDateTime();
    // The second entry is timestamped one millisecond after the first, so the two entries carry
    // different times.
    QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("r"),
                           remBody(1, QStringLiteral("11.09")), now));
    QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("r"),
                           remBody(1, QStringLiteral("11.10")), now.addMSecs(1)));
    const QList<JournalEntry> entries = readResultsJournal(journal.path()).entries;
    QCOMPARE(entries.size(), 2);

    ResultsIntake intake(context, *db, journal);
    const qint64 before = lastLogId(*db);
    // Only the second entry's key is passed. Its 11.10 is expected back as "020 11.1", and the
    // first entry stays Waiting.
    const ResendRun run = resendJournal(intake, journal, {entries.at(1).key()});
    QCOMPARE(run.outcomes.size(), 1);
    QCOMPARE(run.outcomes.first().entryTime, entries.at(1).time);
    QCOMPARE(resultsSince(before),
             (QStringList{QStringLiteral("020 11.1"), QStringLiteral("021 11.4")}));

    const JournalReading reading = readResultsJournal(journal.path());
    QCOMPARE(reading.entries.at(0).state, JournalEntry::State::Waiting);
    QCOMPARE(reading.entries.at(1).state, JournalEntry::State::Stored);
}

QTEST_GUILESS_MAIN(TestJournalResend)
#include "tst_journalresend.moc"
