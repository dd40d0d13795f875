// The window while the meet database hangs (its server stopped with SIGSTOP): a request waits for
// the database on the database's thread, while the window goes on drawing and handling the
// operator, and quitting does not wait for the server. A flood of requests meanwhile is capped.
// The test runs a cluster of its own, since it stops it.

#include "core/bridgecore.h"
#include "shell/kvhytekemulatordialog.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"
#include "support/meetserver.h"
#include "support/ptypair.h"
#include "support/windowedbridge.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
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
    void floodPastTheCap();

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
    // This cluster's login.
    env.applyTo(options.database);
    options.listSystemPorts = false;
    options.discovery = false; // no broadcasts from the machine's own network namespace
    options.firstPort = pty.slaveName();
    options.databaseHost = env.host;
    options.databasePort = env.port;
    options.competitionId = 2;
    // The timing files too, whose database work allows 10 s per round.
    QTemporaryDir files;
    QVERIFY(files.isValid());
    options.lynxInput = files.path();

    auto window = std::make_unique<WindowedBridge>(options);
    KVHytekEmulatorDialog *dialog = &window->dialog;
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QTRY_COMPARE(dialog->currentCompetitionId(), 2);
    QVERIFY(pty.write(request("SLM", "7,1,2,0,1")));
    QVERIFY(pty.readPackets(1).startsWith("\x01SLR\x02"
                                          "7,1,2,0,"));

    // The server hangs: the next start list waits for it (until its time is up, 3 s).
    QVERIFY(signalServer(env.dataDir, SIGSTOP));
    BridgeCore *core = window->core();
    QSignalSpy answered(core, &BridgeCore::requestAnswered);
    QVERIFY(pty.write(request("SLM", "7,1,2,0,1")));
    // The core has it and has handed it to the database.
    QTRY_COMPARE(core->requestsInProgress(), 1);

    // Meanwhile the window's thread is free: the operator's F5, a hide and a show are handled,
    // and a timer on that thread fires, all before the answer is there.
    bool timerFired = false;
    QTimer::singleShot(0, dialog, [&timerFired] { timerFired = true; });
    QTest::keyClick(dialog, Qt::Key_F5);
    dialog->hide();
    dialog->show();
    QTRY_VERIFY_WITH_TIMEOUT(timerFired, 1000);
    QVERIFY(dialog->isVisible());
    QCOMPARE(answered.count(), 0);
    QCOMPARE(core->requestsInProgress(), 1);

    // The request gets its failure answer; the window never waited for it.
    QCOMPARE(pty.readPackets(1, 10000), reply("SLR", "NOK", false));

    // Another request that waits, the files asked for again (F5), and the operator quits: the
    // window goes within a second, waiting neither for the server nor for the requests' time.
    QVERIFY(pty.write(request("SLM", "7,1,2,0,1")));
    QTRY_COMPARE(core->requestsInProgress(), 1);
    QTest::keyClick(dialog, Qt::Key_F5);
    QElapsedTimer quitting;
    quitting.start();
    window.reset();
    const qint64 took = quitting.elapsed();
    QVERIFY(signalServer(env.dataDir, SIGCONT));
    QVERIFY2(took < 1000, qPrintable(QStringLiteral("quitting took %1 ms").arg(took)));
}

namespace {

int floodLines = 0;
QtMessageHandler previousHandler = nullptr;

void countFloodLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("requests are waiting for the meet database")))
        ++floodLines;
    previousHandler(type, context, message);
}

} // namespace

void TestWindowOutage::floodPastTheCap()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");
    BridgeOptions options;
    // This cluster's login.
    env.applyTo(options.database);
    options.listSystemPorts = false;
    options.discovery = false;
    options.firstPort = pty.slaveName();
    options.databaseHost = env.host;
    options.databasePort = env.port;
    options.competitionId = 2;
    WindowedBridge window(options);
    KVHytekEmulatorDialog &dialog = window.dialog;
    auto *core = window.core();
    QTRY_COMPARE(dialog.currentCompetitionId(), 2);
    QTRY_VERIFY(core->isLineOpen());

    floodLines = 0;
    previousHandler = qInstallMessageHandler(countFloodLines);
    const auto restore = qScopeGuard([] { qInstallMessageHandler(previousHandler); });

    // The server hangs, and the timing side sends three requests more than may wait.
    QVERIFY(signalServer(env.dataDir, SIGSTOP));
    auto resume = qScopeGuard([this] { signalServer(env.dataDir, SIGCONT); });
    const int cap = BridgeCore::kMaxWaitingRequests;
    QByteArray burst;
    for (int i = 0; i < cap + 3; ++i)
        burst += request("SLM", "7,1,2,0,1");
    QVERIFY(pty.write(burst));

    // The three over the cap get their failure answer at once, while the rest wait, with one
    // log line for the flood.
    QTRY_COMPARE(core->requestsRefused(), 3u);
    QCOMPARE(core->requestsInProgress(), cap);
    QCOMPARE(pty.readPackets(3), reply("SLR", "NOK", false).repeated(3));
    QCOMPARE(floodLines, 1);

    // Those that waited get theirs in turn, and once the queue has emptied the line is served as
    // ever.
    resume.dismiss();
    QVERIFY(signalServer(env.dataDir, SIGCONT));
    QTRY_COMPARE_WITH_TIMEOUT(core->requestsInProgress(), 0, 20000);
    QCOMPARE(pty.readPackets(cap, 20000).count("\x01SLR\x02"), cap);
    QCOMPARE(floodLines, 1);
    QVERIFY(pty.write(request("SLM", "7,1,2,0,1")));
    QVERIFY(pty.readPackets(1).startsWith("\x01SLR\x02"
                                          "7,1,2,0,"));
}

QTEST_MAIN(TestWindowOutage)
#include "tst_window_outage.moc"
