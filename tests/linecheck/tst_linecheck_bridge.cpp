// hytek-linecheck against the real hytekbridge program. Each has a pseudo-terminal of its own;
// the test carries the bytes between the two masters, as a null-modem cable would. The bridge
// runs in a network namespace of its own, without discovery and without a database.

#include "support/bridgeline.h"
#include "support/ptypair.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <memory>

#include <poll.h>
#include <unistd.h>

namespace {

// Does one read of up to 4096 bytes and loops on write, since a write may take only part of them.
// It returns false on end of data or on a read or write error.
bool copyAvailable(int from, int to)
{
    char buf[4096];
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0)
        return false;
    ssize_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
        if (w < 0)
            return false;
        done += w;
    }
    return true;
}

// Carries bytes both ways until the line-check program has ended.
bool connectUntilFinished(PtyPair &bridgeLine, PtyPair &toolLine, QProcess &tool, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Polls both masters with a 10 ms timeout, so the loop returns often enough to pump events
        // and notice that the tool has ended.
        pollfd fds[2] = {{bridgeLine.masterFd(), POLLIN, 0}, {toolLine.masterFd(), POLLIN, 0}};
        if (::poll(fds, 2, 10) > 0) {
            if (fds[0].revents & POLLIN)
                copyAvailable(bridgeLine.masterFd(), toolLine.masterFd());
            if (fds[1].revents & POLLIN)
                copyAvailable(toolLine.masterFd(), bridgeLine.masterFd());
        }
        // Lets QProcess update its state and gather output. Without it the NotRunning check below
        // could stay stale.
        QCoreApplication::processEvents();
        if (tool.state() == QProcess::NotRunning)
            return true;
    }
    // Reached only when the deadline passes with the tool still running.
    return false;
}

} // namespace

// One bridge, started in initTestCase, serves every row of run, so a row can be affected by
// earlier ones.
class TestLineCheckBridge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void run_data();
    void run();
    void cleanupTestCase();

private:
    std::unique_ptr<BridgeLine> bridge;
};

void TestLineCheckBridge::initTestCase()
{
    // Skips the whole class rather than failing when no network namespace can be made.
    if (!BridgeLine::canUnshareNetwork())
        QSKIP("cannot create a network namespace here (unshare -n needs root)");
    bridge = std::make_unique<BridgeLine>();
    QVERIFY2(bridge->isValid(), "no pseudo-terminal available");
    QVERIFY(bridge->start({QStringLiteral(HYTEKBRIDGE_PATH), {QStringLiteral("--no-discovery")}}));
}

void TestLineCheckBridge::cleanupTestCase()
{
    bridge.reset();
}

// printed holds fragments that must each appear somewhere in the output, not in sequence. The SFR
// reply line is left out because it holds a date and time, and run checks it with a pattern.
void TestLineCheckBridge::run_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("printed");

    // The two !noreply requests are sent but not awaited, so 7 requests give 5 answered. HFL with
    // a checksum sums to 218 + 6 + 275 = 499 = 0x1F3.
    QTest::newRow("requests answered without a database, and those never answered")
        << QStringLiteral("# before the meet\n"
                          "WHM\n"
                          "HFL\n"
                          "SFM\n"
                          "SLM 3,1,2,0,1\n"
                          "NXE 3,1,2 !noreply\n"
                          "XYZ !noreply\n"
                          "HFL !checksum\n")
        << 0
        << QStringList{QStringLiteral("[1] WHM\n"
                                      "    sent      <SOH>WHM<STX><EOT>\n"
                                      "    received  <SOH>WHR<STX>Kavelin - Hytek<EOT>\n"
                                      "    ok        WHR, no checksum\n"
                                      "[2] HFL\n"
                                      "    sent      <SOH>HFL<STX><EOT>\n"
                                      "    received  <SOH>HMM<STX>Kavelin version "
                                      "201508121<ETX>CHK=000009CF<EOT>\n"
                                      "    ok        HMM, checksum 000009CF good\n"
                                      "[3] SFM\n"
                                      "    sent      <SOH>SFM<STX><EOT>\n"),
                       QStringLiteral("    ok        SFR, no checksum\n"
                                      "[4] SLM 3,1,2,0,1\n"
                                      "    sent      <SOH>SLM<STX>3,1,2,0,1<EOT>\n"
                                      "    received  <SOH>SLR<STX>NOK<EOT>\n"
                                      "    ok        SLR, no checksum\n"
                                      "[5] NXE 3,1,2 !noreply\n"),
                       QStringLiteral("[7] HFL !checksum\n"
                                      "    sent      <SOH>HFL<STX><ETX>CHK=000001F3<EOT>\n"
                                      "    received  <SOH>HMM<STX>Kavelin version "
                                      "201508121<ETX>CHK=000009CF<EOT>\n"),
                       QStringLiteral("7 requests, 5 answered, 0 failed\n")};

    // The bridge drops a start-list request with the wrong number of fields.
    QTest::newRow("request the bridge drops")
        << QStringLiteral("SLM 1,2\nWHM") << 1
        << QStringList{QStringLiteral("    FAILED    no SLR reply within 500 ms\n"),
                       QStringLiteral("2 requests, 1 answered, 1 failed\n")};
}

void TestLineCheckBridge::run()
{
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    QFETCH(QStringList, printed);

    // Each row gets a fresh pseudo-terminal for the tool, while the bridge keeps its own line
    // across rows.
    PtyPair toolLine;
    QVERIFY2(toolLine.isValid(), "no pseudo-terminal available");
    QProcess tool;
    tool.start(QStringLiteral(HYTEK_LINECHECK_PATH),
               {QStringLiteral("--port"), toolLine.slaveName(), QStringLiteral("--timeout"),
                QStringLiteral("500"), QStringLiteral("--script"), QStringLiteral("-")});
    QVERIFY(tool.waitForStarted(5000));
    tool.write(script.toUtf8());
    // "--script -" reads the script from standard input, so closing the channel marks its end.
    tool.closeWriteChannel();
    QVERIFY(connectUntilFinished(bridge->line(), toolLine, tool, 30000));

    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    QCOMPARE(tool.exitCode(), exitCode);
    for (const QString &text : printed)
        QVERIFY2(out.contains(text), qPrintable(out));
    if (script.contains(QLatin1String("SFM"))) {
        const QRegularExpression facts(
            QStringLiteral("received  <SOH>SFR<STX>\\d\\d/\\d\\d/\\d\\d,\\d\\d:\\d\\d:\\d\\d,"
                           "1234<EOT>\n"));
        QVERIFY2(facts.match(out).hasMatch(), qPrintable(out));
    }
    // The bridge must still be running after each row, including the one whose request it drops.
    QVERIFY(bridge->isRunning());
}

QTEST_GUILESS_MAIN(TestLineCheckBridge)
#include "tst_linecheck_bridge.moc"
