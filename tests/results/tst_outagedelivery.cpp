// Which journal entries are delivered by themselves once the meet database can take them again:
// those that wait because it could not be reached or did not answer in time, meant for the
// database the bridge uses now, not superseded.

#include "journal/outagedelivery.h"

#include <QTest>

class TestOutageDelivery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void chosen_data();
    void chosen();
};

void TestOutageDelivery::chosen_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("lastReason");
    QTest::addColumn<QString>("meant"); // the entry's "@" line; empty: an older entry
    QTest::addColumn<bool>("superseded");
    QTest::addColumn<bool>("delivered");

    // The states travel through the data table as ints and are cast back in chosen().
    const int waiting = int(JournalEntry::State::Waiting);
    const int failedAgain = int(JournalEntry::State::FailedAgain);
    const int stored = int(JournalEntry::State::Stored);
    // The place line of an entry journalled against database meet at server db1:5432; here lists
    // that server too.
    const QString here = QStringLiteral("@ competition=2 session=0 database=meet server=db1:5432");
    QTest::newRow("no server accepted writes")
        << "meet database unavailable: no server accepts writes: db2:5432 is a standby (in "
           "recovery)"
        << waiting << "" << here << false << true;
    // A row is expected to be delivered only when it waits because of an outage or a missing
    // answer, names database meet and one of here's servers, and is not superseded.
    QTest::newRow("the one server was down") << "meet database unavailable: connection refused"
                                             << waiting << "" << here << false << true;
    // The entry was journalled against db2:5432. It is still delivered, because here lists both
    // servers.
    QTest::newRow("the link lost while it was stored")
        << "meet database unavailable: server closed the connection unexpectedly" << waiting << ""
        << "@ competition=2 session=0 database=meet server=db2:5432" << false << true;
    QTest::newRow("no answer in time on a standing connection")
        << "no answer within the time limit (3000 ms); the results may have been stored: check "
           "the heat before sending them again"
        << waiting << "" << here << false << true;
    // The outage text follows a results-file prefix instead of opening the reason, and the entry
    // is still delivered.
    QTest::newRow("a results file's body") << "results file 100m.lif (header 1,1,1): meet database "
                                              "unavailable: connection refused"
                                           << waiting << "" << here << false << true;
    // For an entry that failed again, lastReason is what counts: an outage there makes it
    // deliverable even though the first reason was a refusal.
    QTest::newRow("failed again for want of a server")
        << "heat not found: event 1" << failedAgain << "meet database unavailable: timeout" << here
        << false << true;
    QTest::newRow("stored on resend already") << "meet database unavailable: connection refused"
                                              << stored << "" << here << false << false;
    QTest::newRow("superseded by a newer body of the heat")
        << "meet database unavailable: connection refused" << waiting << "" << here << true
        << false;
    // Here the first reason was an outage, but the resend failed on a missing heat, so the entry
    // is no longer delivered.
    QTest::newRow("failed again as refused by the database")
        << "meet database unavailable: connection refused" << failedAgain
        << "heat not found: event 9, round 1, heat 1 in competition 2" << here << false << false;
    QTest::newRow("a heat the database does not know")
        << "heat not found: event 9, round 1, heat 1 in competition 2" << waiting << "" << here
        << false << false;
    QTest::newRow("meant for another database")
        << "meet database unavailable: connection refused" << waiting << ""
        << "@ competition=2 session=0 database=lastyear server=db1:5432" << false << false;
    // An empty place line leaves the entry with a default place, and such an entry is never
    // delivered by itself.
    QTest::newRow("an older entry that names no competition")
        << "meet database unavailable: connection refused" << waiting << ""
        << "" << false << false;
}

void TestOutageDelivery::chosen()
{
    QFETCH(QString, reason);
    QFETCH(int, state);
    QFETCH(QString, lastReason);
    QFETCH(QString, meant);
    QFETCH(bool, superseded);
    QFETCH(bool, delivered);

    JournalReading reading;
    JournalEntry entry;
    entry.time = QStringLiteral("2025-06-14T10:23:45.120+02:00");
    entry.code = QStringLiteral("RFL");
    entry.mark = QStringLiteral("#5c0e91a7-3");
    entry.reason = reason;
    entry.state = JournalEntry::State(state);
    entry.lastReason = lastReason;
    // An empty or unreadable place line falls back to a default-constructed JournalPlace.
    entry.place = JournalPlace::fromLine(meant).value_or(JournalPlace());
    entry.superseded = superseded;
    reading.entries << entry;

    // Here sets only the database and the two servers, not the competition or session. Entries
    // naming competition 2 are still expected to be delivered.
    JournalPlace here;
    here.database = QStringLiteral("meet");
    here.servers << QStringLiteral("db1:5432") << QStringLiteral("db2:5432");
    // The result is either this one entry's key or an empty list.
    QCOMPARE(entriesToDeliver(reading, here), delivered ? QStringList{entry.key()} : QStringList());
}

QTEST_GUILESS_MAIN(TestOutageDelivery)
#include "tst_outagedelivery.moc"
