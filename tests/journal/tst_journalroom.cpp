// The journal's own room without a database: the rules of delivery from a table, the one watcher
// that every view asks (it follows the bridge's reports without reading the file, and reads it
// when another program wrote to it), and the resend queue storing through a store of the test's
// own.

#include "journal/deliveryrules.h"
#include "journal/journalreader.h"
#include "journal/journalstore.h"
#include "journal/journalwatcher.h"
#include "journal/resendqueue.h"
#include "journal/resultsjournal.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <utility>

namespace {

// Stores what it is handed, in order; a body with "refused" in it is not stored.
class RecordingStore final : public JournalStore
{
public:
    JournalPlace here() const override
    {
        JournalPlace place;
        place.database = QStringLiteral("meet");
        place.servers << QStringLiteral("db1:5432");
        return place;
    }

    Stored storeAgain(const JournalEntry &entry, const JournalPlace &place) override
    {
        handed << QStringLiteral("%1 in %2").arg(entry.body).arg(place.competition);
        if (meanwhile)
            std::exchange(meanwhile, nullptr)();
        Stored outcome;
        outcome.heat = entry.heat;
        outcome.stored = !entry.body.contains(QLatin1String("refused"));
        if (!outcome.stored)
            outcome.reason = QStringLiteral("heat not found");
        return outcome;
    }

    QStringList handed;
    // Runs while the first entry is being stored, as the line's body would between two entries.
    std::function<void()> meanwhile;
};

JournalEntry entryOf(const QString &key, JournalEntry::State state)
{
    JournalEntry entry;
    entry.time = key;
    entry.code = QStringLiteral("RFL");
    entry.state = state;
    return entry;
}

} // namespace

class TestJournalRoom : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sentOrNot_data();
    void sentOrNot();
    void target_data();
    void target();
    void watcherFollowsReportsWithoutReading();
    void watcherReadsWhatAnotherProgramWrote();
    void resendQueueStoresOneRunAfterAnother();
    void entrySupersededDuringARunIsPassedOver();

private:
    QTemporaryDir dir;
};

void TestJournalRoom::sentOrNot_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("superseded");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("sent");

    const QString key = QStringLiteral("t1 RFL");
    const auto waiting = int(JournalEntry::State::Waiting);
    const auto stored = int(JournalEntry::State::Stored);
    const auto failed = int(JournalEntry::State::FailedAgain);
    QTest::newRow("waiting, all asked for") << waiting << false << QStringList() << true;
    QTest::newRow("failed again, all asked for") << failed << false << QStringList() << true;
    QTest::newRow("stored, all asked for") << stored << false << QStringList() << false;
    QTest::newRow("waiting, asked for by name") << waiting << false << QStringList{key} << true;
    QTest::newRow("stored, asked for by name") << stored << false << QStringList{key} << false;
    QTest::newRow("waiting, another asked for")
        << waiting << false << QStringList{QStringLiteral("t2 RFL")} << false;
    QTest::newRow("superseded, all asked for") << waiting << true << QStringList() << false;
    QTest::newRow("superseded, asked for by name") << failed << true << QStringList{key} << true;
}

void TestJournalRoom::sentOrNot()
{
    QFETCH(int, state);
    QFETCH(bool, superseded);
    QFETCH(QStringList, keys);
    QFETCH(bool, sent);
    JournalEntry entry = entryOf(QStringLiteral("t1"), JournalEntry::State(state));
    entry.superseded = superseded;
    QCOMPARE(delivery::isSent(entry, keys), sent);
    // The delivery after an outage names its entries too, but never stores a superseded one.
    QCOMPARE(delivery::isSent(entry, keys, ResultsJournal::Sender::AfterOutage),
             sent && !superseded);
}

void TestJournalRoom::target_data()
{
    // Where an entry meant for this place goes, with the bridge on database "meet" of db1 and db2
    // (a primary and its standby) and competition 7 chosen now.
    QTest::addColumn<QString>("meant"); // the entry's "@" line; empty: an older entry
    QTest::addColumn<int>("competition");
    QTest::addColumn<int>("session");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("note");

    QTest::newRow("its own competition, not the one chosen")
        << "@ competition=3 session=2 database=meet server=db1:5432" << 3 << 2 << ""
        << "";
    QTest::newRow("journalled on the standby, the primary serves now")
        << "@ competition=3 session=0 database=meet server=db2:5432" << 3 << 0 << ""
        << "";
    QTest::newRow("refused before the database was asked: no database named")
        << "@ competition=3 session=0 database= server=" << 3 << 0 << ""
        << "";
    QTest::newRow("another database of the same server")
        << "@ competition=3 session=0 database=lastyear server=db1:5432" << 0 << 0
        << "meant for database lastyear on db1:5432, not the database meet on db1:5432, "
           "db2:5432 that the bridge uses now: choose that server to send it again"
        << "";
    QTest::newRow("another server")
        << "@ competition=3 session=0 database=meet server=10.0.0.5:5432" << 0 << 0
        << "meant for database meet on 10.0.0.5:5432, not the database meet on db1:5432, "
           "db2:5432 that the bridge uses now: choose that server to send it again"
        << "";
    QTest::newRow("an older entry: the chosen competition, and the outcome says so")
        << "" << 7 << 0 << ""
        << "the entry does not name its own competition: it went to the one chosen now";
    QTest::newRow("a blank in the database's name, escaped")
        << "@ competition=4 session=0 database=my\\x20meet server=db1:5432" << 0 << 0
        << "meant for database my meet on db1:5432, not the database meet on db1:5432, "
           "db2:5432 that the bridge uses now: choose that server to send it again"
        << "";
}

void TestJournalRoom::target()
{
    QFETCH(QString, meant);
    QFETCH(int, competition);
    QFETCH(int, session);
    QFETCH(QString, refusal);
    QFETCH(QString, note);

    JournalEntry entry = entryOf(QStringLiteral("t1"), JournalEntry::State::Waiting);
    entry.place = JournalPlace::fromLine(meant).value_or(JournalPlace());
    QCOMPARE(entry.place.isKnown(), !meant.isEmpty());
    // What the journal writes, it reads back.
    if (entry.place.isKnown())
        QCOMPARE(entry.place.lineText(), meant + QLatin1Char('\n'));

    JournalPlace here;
    here.database = QStringLiteral("meet");
    here.servers << QStringLiteral("db1:5432") << QStringLiteral("db2:5432");
    const delivery::Target target = delivery::targetFor(entry, 7, here);
    QCOMPARE(target.refusal, refusal);
    QCOMPARE(target.note, note);
    if (refusal.isEmpty()) {
        QCOMPARE(target.place.competition, competition);
        QCOMPARE(target.place.session, session);
        QCOMPARE(target.place.database, here.database);
    }
}

void TestJournalRoom::watcherFollowsReportsWithoutReading()
{
    ResultsJournal journal(dir.filePath(QStringLiteral("follows.txt")));
    QVERIFY(journal.append(QStringLiteral("RFL"), QStringLiteral("r"), QStringLiteral("1,1,1")));
    JournalWatcher watcher(journal.path());
    QCOMPARE(watcher.waitingCount(), 1);
    QCOMPARE(watcher.readings(), 1);

    // The bridge's own bodies, each reported: counted, the file not read again.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(journal.append(QStringLiteral("RFL"), QStringLiteral("r"),
                               QStringLiteral("2,1,%1").arg(i + 1)));
        watcher.bodyJournalled();
    }
    QCOMPARE(watcher.waitingCount(), 6);
    QCOMPARE(watcher.readings(), 1);

    // Asked for the entries, it reads them once, and not again while the file stays as it is.
    QCOMPARE(watcher.reading().entries.size(), 6);
    QCOMPARE(watcher.reading().entries.size(), 6);
    QCOMPARE(watcher.readings(), 2);
    QCOMPARE(watcher.waitingCount(), 6);
}

void TestJournalRoom::watcherReadsWhatAnotherProgramWrote()
{
    ResultsJournal journal(dir.filePath(QStringLiteral("another.txt")));
    JournalWatcher watcher(journal.path());
    QCOMPARE(watcher.waitingCount(), 0);
    QCOMPARE(watcher.reading().status, JournalReading::Status::Missing);

    // No report: as hytekbridge --resend-journal or another bridge would write it.
    QSignalSpy changed(&watcher, &JournalWatcher::changed);
    QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("r"), QStringLiteral("3,1,1")));
    QVERIFY(changed.wait(5000));
    QCOMPARE(watcher.waitingCount(), 1);
    QCOMPARE(watcher.reading().entries.value(0).heat.eventNumber, 3u);

    const QString key = watcher.reading().entries.value(0).key();
    QVERIFY(journal.appendOutcome(key, true, QString()));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.waitingCount(), 0, 5000);
}

void TestJournalRoom::resendQueueStoresOneRunAfterAnother()
{
    ResultsJournal journal(dir.filePath(QStringLiteral("queue.txt")));
    for (const char *body : {"1,1,1,first", "1,1,2,refused", "1,1,3,third"})
        QVERIFY(
            journal.append(QStringLiteral("RFL"), QStringLiteral("r"), QString::fromLatin1(body)));
    RecordingStore store;
    ResendQueue queue(journal, store);
    QSignalSpy resent(&queue, &ResendQueue::resent);

    // Two asked for at once: the second reads the first one's outcome records and sends only
    // what still waits.
    queue.ask({}, 7);
    queue.ask({}, 8);
    QTRY_COMPARE_WITH_TIMEOUT(resent.size(), 2, 5000);
    QCOMPARE(
        store.handed,
        (QStringList{QStringLiteral("1,1,1,first in 7"), QStringLiteral("1,1,2,refused in 7"),
                     QStringLiteral("1,1,3,third in 7"), QStringLiteral("1,1,2,refused in 8")}));
    const ResendRun first = resent.at(0).at(0).value<ResendRun>();
    QCOMPARE(first.outcomes.size(), 3);
    QCOMPARE(first.storedCount(), 2);
    QVERIFY(first.outcomes.at(0).recorded);
    const ResendRun second = resent.at(1).at(0).value<ResendRun>();
    QCOMPARE(second.outcomes.size(), 1);
    QCOMPARE(second.outcomes.at(0).reason, QStringLiteral("heat not found"));

    const JournalReading reading = readResultsJournal(journal.path());
    QCOMPARE(reading.waitingCount(), 1);
    QCOMPARE(reading.entries.at(1).state, JournalEntry::State::FailedAgain);
}

void TestJournalRoom::entrySupersededDuringARunIsPassedOver()
{
    // Three bodies of heat 2/1/1 wait, meant for competition 7 of the store's database; while the
    // run stores the first, of another heat, the line stores heat 2/1/1 in full.
    ResultsJournal journal(dir.filePath(QStringLiteral("meanwhile.txt")));
    RecordingStore store;
    JournalPlace place = store.here();
    place.competition = 7;
    for (const char *body : {"1,1,1,a", "2,1,1,b", "2,1,1,c", "2,1,1,d"})
        QVERIFY(journal.append(QStringLiteral("RFL"), QStringLiteral("r"),
                               QString::fromLatin1(body), place));
    store.meanwhile = [&] { QVERIFY(journal.noteStored(HeatNumbers{2, 1, 1}, place)); };
    const ResendRun run = resendJournal(store, journal, 0);
    QCOMPARE(store.handed, QStringList{QStringLiteral("1,1,1,a in 7")});
    QCOMPARE(run.storedCount(), 1);
    QCOMPARE(run.superseded.size(), 3);

    // The delivery after an outage names them, and still sends none.
    QStringList keys;
    for (const JournalEntry &entry : readResultsJournal(journal.path()).entries)
        keys << entry.key();
    JournalResend delivery(journal, keys, 0, ResultsJournal::Sender::AfterOutage);
    QCOMPARE(delivery.start(), JournalResend::Start::Started);
    QVERIFY(!delivery.hasNext());
    QCOMPARE(delivery.finish().superseded.size(), 3);
    QCOMPARE(store.handed.size(), 1);
}

QTEST_GUILESS_MAIN(TestJournalRoom)
#include "tst_journalroom.moc"
