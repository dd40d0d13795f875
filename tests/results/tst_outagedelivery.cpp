// Which journal entries are delivered by themselves once a server accepts writes again: those
// that wait because no server accepted writes, or with a primary and its standbys because the
// database could not take them at all; journalled recently enough.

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
    QTest::addColumn<int>("hoursAgo");
    QTest::addColumn<bool>("delivered"); // with a primary and its standbys
    QTest::addColumn<bool>("oneServer"); // with one server

    const int waiting = int(JournalEntry::State::Waiting);
    const int failedAgain = int(JournalEntry::State::FailedAgain);
    const int stored = int(JournalEntry::State::Stored);
    QTest::newRow("no server accepted writes")
        << "meet database unavailable: no server accepts writes: db2:5432 is a standby (in "
           "recovery)"
        << waiting << "" << 0 << true << true;
    QTest::newRow("the link lost while it was stored")
        << "meet database unavailable: server closed the connection unexpectedly" << waiting << ""
        << 1 << true << false;
    QTest::newRow("a results file's body") << "results file 100m.lif (header 1,1,1): meet database "
                                              "unavailable: connection refused"
                                           << waiting << "" << 0 << true << false;
    QTest::newRow("stored on resend already")
        << "meet database unavailable: connection refused" << stored << "" << 0 << false << false;
    QTest::newRow("failed again for want of a server")
        << "heat not found: event 1" << failedAgain << "meet database unavailable: timeout" << 0
        << true << false;
    QTest::newRow("failed again as refused by the database")
        << "meet database unavailable: connection refused" << failedAgain
        << "heat not found: event 9, round 1, heat 1 in competition 2" << 0 << false << false;
    QTest::newRow("a heat the database does not know")
        << "heat not found: event 9, round 1, heat 1 in competition 2" << waiting << "" << 0
        << false << false;
    QTest::newRow("no answer in time on a standing connection")
        << "no answer within the time limit (3000 ms); the results may have been stored: check "
           "the heat before sending them again"
        << waiting << "" << 0 << false << false;
    QTest::newRow("journalled the day before")
        << "meet database unavailable: connection refused" << waiting << "" << 20 << false << false;
}

void TestOutageDelivery::chosen()
{
    QFETCH(QString, reason);
    QFETCH(int, state);
    QFETCH(QString, lastReason);
    QFETCH(int, hoursAgo);
    QFETCH(bool, delivered);
    QFETCH(bool, oneServer);

    const QDateTime now = QDateTime::currentDateTime();
    JournalReading reading;
    JournalEntry entry;
    entry.time = QStringLiteral("2025-06-14T10:23:45.120+02:00");
    entry.when = now.addSecs(-3600 * hoursAgo);
    entry.code = QStringLiteral("RFL");
    entry.mark = QStringLiteral("#5c0e91a7-3");
    entry.reason = reason;
    entry.state = JournalEntry::State(state);
    entry.lastReason = lastReason;
    reading.entries << entry;

    QCOMPARE(entriesToDeliver(reading, now.addSecs(-12 * 3600), Delivery::AnyUnavailable),
             delivered ? QStringList{entry.key()} : QStringList());
    QCOMPARE(entriesToDeliver(reading, now.addSecs(-12 * 3600), Delivery::NoWritesOnly),
             oneServer ? QStringList{entry.key()} : QStringList());
}

QTEST_GUILESS_MAIN(TestOutageDelivery)
#include "tst_outagedelivery.moc"
