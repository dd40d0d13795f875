// The window while the meet database hangs (its server stopped with SIGSTOP): a request waits for
// the database on the database's thread, while the window goes on drawing and handling the
// operator, and quitting does not wait for the server. The test runs a cluster of its own, since
// it stops it.

#include "core/bridgecore.h"
#include "shell/kvhytekemulatordialog.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"
#include "support/meetserver.h"
#include "support/ptypair.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>

class TestWindowOutage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void windowWorksWhileAStatementWaits();

private:
    OwnMeetServer server;
    MeetDbEnv env;
};

void TestWindowOutage::initTestCase()
{
    if (!server.start())
        QSKIP("could not start a PostgreSQL cluster of this test's own");
    env = server.env();
    QVERIFY2(env.isAvailable(), qPrintable(env.why));
    // The bridge's process settings: this cluster's login.
    env.applyTo(*DatabaseSettings::instance());
}

void TestWindowOutage::cleanupTestCase()
{
    server.stop();
}

void TestWindowOutage::windowWorksWhileAStatementWaits()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");
    BridgeOptions options;
    options.listSystemPorts = false;
    options.discovery = false; // no broadcasts from the machine's own network namespace
    options.firstPort = pty.slaveName();
    options.databaseHost = env.host;
    options.databasePort = env.port;
    options.competitionId = 2;

    auto dialog = std::make_unique<KVHytekEmulatorDialog>(options);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QTRY_COMPARE(dialog->currentCompetitionId(), 2);
    QVERIFY(pty.write(request("SLM", "7,1,2,0,1")));
    QVERIFY(pty.readPackets(1).startsWith("\x01SLR\x02"
                                          "7,1,2,0,"));

    // The server hangs: the next start list waits for it (until its time is up, 3 s).
    QVERIFY(signalServer(env.dataDir, SIGSTOP));
    auto *core = dialog->findChild<BridgeCore *>();
    QSignalSpy answered(core, &BridgeCore::requestAnswered);
    QVERIFY(pty.write(request("SLM", "7,1,2,0,1")));
    // The core has it and has handed it to the database.
    QTRY_COMPARE(core->requestsInProgress(), 1);

    // Meanwhile the window's thread is free: the operator's F5, a hide and a show are handled,
    // and a timer on that thread fires, all before the answer is there.
    bool timerFired = false;
    QTimer::singleShot(0, dialog.get(), [&timerFired] { timerFired = true; });
    QTest::keyClick(dialog.get(), Qt::Key_F5);
    dialog->hide();
    dialog->show();
    QTRY_VERIFY_WITH_TIMEOUT(timerFired, 1000);
    QVERIFY(dialog->isVisible());
    QCOMPARE(answered.count(), 0);
    QCOMPARE(core->requestsInProgress(), 1);

    // The request gets its failure answer; the window never waited for it.
    QCOMPARE(pty.readPackets(1, 10000), reply("SLR", "NOK", false));

    // Another request that waits, and the operator quits: the window goes without waiting for
    // the server, only for the request's time limit at most.
    QVERIFY(pty.write(request("SLM", "7,1,2,0,1")));
    QTRY_COMPARE(core->requestsInProgress(), 1);
    dialog.reset();
    QVERIFY(signalServer(env.dataDir, SIGCONT));
}

QTEST_MAIN(TestWindowOutage)
#include "tst_window_outage.moc"
