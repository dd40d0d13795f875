// The decisions behind the Windows ending and device handlers (bridge/app/systemwatch_win.cpp),
// which Wine cannot drive: console close, logoff and shutdown hold their answer until the bridge
// has stopped, Ctrl+C does not, and which device changes mean the serial ports may have changed.

#include "app/systemevents.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

Q_DECLARE_METATYPE(EndingEvent)
Q_DECLARE_METATYPE(DeviceChange)
Q_DECLARE_METATYPE(DeviceKind)

using namespace std::chrono_literals;

class TestSystemEvents : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replies_data();
    void replies();
    void endingWaitsUntilStopped();
    void endingAfterStopAnswersAtOnce();
    void interruptDoesNotWait();
    void portChanges_data();
    void portChanges();
};

void TestSystemEvents::replies_data()
{
    QTest::addColumn<EndingEvent>("event");
    QTest::addColumn<bool>("quit");
    QTest::addColumn<bool>("wait");
    QTest::newRow("Ctrl+C") << EndingEvent::Interrupt << true << false;
    QTest::newRow("Ctrl+Break") << EndingEvent::Break << true << false;
    QTest::newRow("console closed") << EndingEvent::ConsoleClose << true << true;
    QTest::newRow("logoff") << EndingEvent::Logoff << true << true;
    QTest::newRow("shutdown") << EndingEvent::Shutdown << true << true;
    QTest::newRow("may the session end") << EndingEvent::SessionEndQuery << false << false;
    QTest::newRow("the session ends") << EndingEvent::SessionEnd << true << true;
    QTest::newRow("it does not") << EndingEvent::SessionEndCancelled << false << false;
    QTest::newRow("installer's close") << EndingEvent::CloseRequest << true << false;
}

void TestSystemEvents::replies()
{
    QFETCH(EndingEvent, event);
    QFETCH(bool, quit);
    QFETCH(bool, wait);
    const EndingReply reply = replyTo(event);
    QVERIFY(reply.handled);
    QCOMPARE(reply.quit, quit);
    QCOMPARE(reply.waitForStop, wait);
}

// The handler's thread asks the event loop to finish and does not answer before the bridge has
// stopped; once it has, the answer comes.
void TestSystemEvents::endingWaitsUntilStopped()
{
    for (EndingEvent event : {EndingEvent::ConsoleClose, EndingEvent::Logoff, EndingEvent::Shutdown,
                              EndingEvent::SessionEnd}) {
        StopGate gate;
        std::promise<void> quitAsked;
        std::atomic<bool> answered{false};
        std::thread handler([&] {
            gate.handle(
                event, [&] { quitAsked.set_value(); }, 1h);
            answered = true;
        });
        quitAsked.get_future().wait();
        // The handler waits for the gate, bounded by an hour: it cannot have answered yet.
        QVERIFY(!answered);
        QVERIFY(!gate.stopped());
        gate.markStopped();
        handler.join();
        QVERIFY(answered);
    }
}

void TestSystemEvents::endingAfterStopAnswersAtOnce()
{
    StopGate gate;
    gate.markStopped();
    int quits = 0;
    const EndingReply reply = gate.handle(
        EndingEvent::ConsoleClose, [&] { ++quits; }, 1h);
    QVERIFY(reply.waitForStop);
    QCOMPARE(quits, 1);
}

// Ctrl+C and the installer's close only ask: the process goes on until the loop has finished.
void TestSystemEvents::interruptDoesNotWait()
{
    for (EndingEvent event : {EndingEvent::Interrupt, EndingEvent::CloseRequest}) {
        StopGate gate;
        int quits = 0;
        const EndingReply reply = gate.handle(
            event, [&] { ++quits; }, 1h);
        QCOMPARE(quits, 1);
        QVERIFY(!reply.waitForStop);
        QVERIFY(!gate.stopped());
    }
    StopGate gate;
    int quits = 0;
    gate.handle(
        EndingEvent::SessionEndQuery, [&] { ++quits; }, 1h);
    QCOMPARE(quits, 0);
}

void TestSystemEvents::portChanges_data()
{
    QTest::addColumn<DeviceChange>("change");
    QTest::addColumn<DeviceKind>("kind");
    QTest::addColumn<bool>("refresh");
    QTest::newRow("port arrives") << DeviceChange::Arrival << DeviceKind::Port << true;
    QTest::newRow("port pulled") << DeviceChange::RemoveComplete << DeviceKind::Port << true;
    QTest::newRow("COM interface arrives")
        << DeviceChange::Arrival << DeviceKind::SerialInterface << true;
    QTest::newRow("COM interface pulled")
        << DeviceChange::RemoveComplete << DeviceKind::SerialInterface << true;
    QTest::newRow("devices changed") << DeviceChange::NodesChanged << DeviceKind::None << true;
    QTest::newRow("a USB stick") << DeviceChange::Arrival << DeviceKind::Volume << false;
    QTest::newRow("another interface") << DeviceChange::Arrival << DeviceKind::Other << false;
    QTest::newRow("a query") << DeviceChange::Other << DeviceKind::Port << false;
}

void TestSystemEvents::portChanges()
{
    QFETCH(DeviceChange, change);
    QFETCH(DeviceKind, kind);
    QFETCH(bool, refresh);
    QCOMPARE(serialPortsMayHaveChanged(change, kind), refresh);
}

QTEST_GUILESS_MAIN(TestSystemEvents)
#include "tst_systemevents.moc"
