// The serial line vanishing under the real hytekbridge program: the cable is pulled (the other end
// of the pseudo-terminal closes, as a USB adapter's device node goes away) and plugged back in
// under the same stable name. The bridge must neither crash nor spin while the line is away, and
// must take the line up again by itself.

#include "support/bridgeline.h"
#include "support/hytekbytes.h"
#include "support/privatenetwork.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// Points the stable name at a pseudo-terminal in one step, as udev points /dev/serial/by-id at
// whichever node a re-plugged adapter got.
bool pointAt(const QString &link, const QString &target)
{
    const QString fresh = link + QStringLiteral(".new");
    QFile::remove(fresh);
    return QFile::link(target, fresh) && std::rename(QFile::encodeName(fresh).constData(),
                                                     QFile::encodeName(link).constData()) == 0;
}

} // namespace

class TestFaultsLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cablePulledAndPluggedBack_data();
    void cablePulledAndPluggedBack();
};

void TestFaultsLine::initTestCase()
{
    QString why;
    if (!inPrivateNetworkNamespace(&why, QStringLiteral("hyf")))
        QSKIP(qPrintable(why));
}

void TestFaultsLine::cablePulledAndPluggedBack_data()
{
    QTest::addColumn<int>("awayMs"); // how long the line stays away; 0: replaced at once
    QTest::addColumn<int>("pulls");

    QTest::newRow("away for two seconds") << 2000 << 1;
    QTest::newRow("replaced at once") << 0 << 1;
    QTest::newRow("pulled three times") << 1000 << 3;
}

void TestFaultsLine::cablePulledAndPluggedBack()
{
    QFETCH(int, awayMs);
    QFETCH(int, pulls);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Unique on the machine: the serial port's lock file is named after it.
    const QString name =
        dir.filePath(QStringLiteral("lynx-%1").arg(QCoreApplication::applicationPid()));

    BridgeLine bridge;
    QVERIFY2(bridge.isValid(), "no pseudo-terminal available");
    QVERIFY(pointAt(name, bridge.line().slaveName()));
    // The later --port wins over the one the helper puts first: the bridge opens the stable name.
    QVERIFY2(bridge.start({QStringLiteral(HYTEKBRIDGE_PATH),
                           {QStringLiteral("--no-discovery"), QStringLiteral("--port"), name},
                           BridgeLine::Network::Shared}),
             "the bridge did not answer on the line");

    for (int pull = 0; pull < pulls; ++pull) {
        bridge.pullCable();
        // The unplugged adapter's name leads nowhere; the freed device node may go to another
        // test's pseudo-terminal meanwhile.
        QFile::remove(name);
        if (awayMs > 0) {
            // While the line is away the bridge waits: it uses next to no processor time.
            const std::chrono::milliseconds before = bridge.processorTime();
            QTest::qWait(awayMs);
            const std::chrono::milliseconds spent = bridge.processorTime() - before;
            QVERIFY2(bridge.isRunning(), "the bridge ended when the line went away");
            QVERIFY2(before.count() >= 0 && spent < std::chrono::milliseconds(awayMs / 5),
                     qPrintable(QStringLiteral("the bridge used %1 ms of processor time in %2 ms "
                                               "with the line away")
                                    .arg(spent.count())
                                    .arg(awayMs)));
        }

        QVERIFY(bridge.plugInNewCable());
        QVERIFY(pointAt(name, bridge.line().slaveName()));
        // The bridge tries the name again every few seconds.
        QVERIFY2(bridge.waitUntilAnswering(15000), "the bridge did not take the line up again");
        QCOMPARE(bridge.ask(kWhoAreYou), kWhoIAm);
    }
    QVERIFY(bridge.isRunning());
}

QTEST_GUILESS_MAIN(TestFaultsLine)
#include "tst_faults_line.moc"
