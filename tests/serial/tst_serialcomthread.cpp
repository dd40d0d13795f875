// The serial link on a real pseudo-terminal pair at 9600 8N1: framing of what arrives, writing of
// what is sent, failed opens, and a line that goes away and comes back.

#include "protocol/hytekpacket.h"
#include "serial/serialcomthread.h"
#include "support/ptypair.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <cstdio>
#include <time.h>

namespace {

std::chrono::milliseconds processCpuTime()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::milliseconds(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Points the stable name at a pseudo-terminal, as udev points /dev/serial/by-id at whichever
// device node a re-plugged adapter got. Replaced in one step, so the link never sees no name.
bool pointAt(const QString &link, const QString &target)
{
    const QString fresh = link + QStringLiteral(".new");
    QFile::remove(fresh);
    return QFile::link(target, fresh) &&
           ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) == 0;
}

} // namespace

class TestSerialComThread : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void packetsBothWays();
    void openFailureDropsWrites();
    void reopenSamePort();
    void lineGoesAwayAndComesBack();
    void choosingAPortEndsTheRetries();
};

void TestSerialComThread::packetsBothWays()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");

    SerialComThread link;
    QSignalSpy opened(&link, &SerialComThread::serial_port_opened);
    QSignalSpy packets(&link, &SerialComThread::new_packet);

    link.openPort(pty.slaveName(), 9600);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.at(0).at(0).toBool(), true);

    // Noise, one packet, then a second one split across two writes.
    QVERIFY(pty.write(QByteArray("\xff\x01SLM\x02"
                                 "3,1,2,0,1\x04\x01WH")));
    QTRY_COMPARE(packets.count(), 1);
    QVERIFY(pty.write(QByteArray("M\x02\x04")));
    QTRY_COMPARE(packets.count(), 2);
    QCOMPARE(packets.at(0).at(0).toByteArray(), QByteArray("\x01SLM\x02"
                                                           "3,1,2,0,1\x04"));
    QCOMPARE(packets.at(1).at(0).toByteArray(), QByteArray("\x01WHM\x02\x04"));

    const QByteArray reply = hytek::encodeReply(QStringLiteral("ROK"), QString(), true);
    link.sendPacket(reply);
    QCOMPARE(pty.readPackets(1), reply);
}

void TestSerialComThread::openFailureDropsWrites()
{
    SerialComThread link;
    QSignalSpy opened(&link, &SerialComThread::serial_port_opened);

    link.openPort(QStringLiteral("/dev/no-such-serial-port"), 9600);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.at(0).at(0).toBool(), false);
    QVERIFY(!link.isPortOpen());
    link.sendPacket(QByteArray("\x01WHR\x02\x04")); // dropped, and nothing fails
}

void TestSerialComThread::reopenSamePort()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");

    SerialComThread link;
    QSignalSpy opened(&link, &SerialComThread::serial_port_opened);
    QSignalSpy packets(&link, &SerialComThread::new_packet);

    // The second open of the same name must close the first, or the device would still be
    // held exclusively and the open would fail.
    link.openPort(pty.slaveName(), 9600);
    link.openPort(pty.slaveName(), 9600);
    QCOMPARE(opened.count(), 2);
    QCOMPARE(opened.at(1).at(0).toBool(), true);

    QVERIFY(pty.write(QByteArray("\x01HFL\x02\x04")));
    QTRY_COMPARE(packets.count(), 1);
}

void TestSerialComThread::lineGoesAwayAndComesBack()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The name is unique on the machine: the port's lock file is named after it.
    const QString name =
        dir.filePath(QStringLiteral("lynx-%1").arg(QCoreApplication::applicationPid()));
    auto pty = std::make_unique<PtyPair>();
    QVERIFY2(pty->isValid(), "no pseudo-terminal available");
    QVERIFY(pointAt(name, pty->slaveName()));

    SerialComThread link;
    link.setReopenInterval(std::chrono::milliseconds(200));
    QSignalSpy opened(&link, &SerialComThread::serial_port_opened);
    QSignalSpy packets(&link, &SerialComThread::new_packet);
    link.openPort(name, 9600);
    QCOMPARE(opened.count(), 1);
    QVERIFY(opened.at(0).at(0).toBool());

    // Half a packet, then the cable is pulled: the other end of the pseudo-terminal closes.
    QVERIFY(pty->write(QByteArray("\x01WHM\x02\x04\x01SLM\x02"
                                  "1,1")));
    QTRY_COMPARE(packets.count(), 1);
    pty.reset();
    // The unplugged adapter's name leads nowhere; the freed device node may go to another
    // program's pseudo-terminal meanwhile.
    QFile::remove(name);
    QTRY_COMPARE(opened.count(), 2);
    QCOMPARE(opened.at(1).at(0).toBool(), false);
    QVERIFY(!link.isPortOpen());
    QVERIFY(link.isReopening());
    link.sendPacket(QByteArray("\x01WHR\x02\x04")); // dropped while the line is away

    // While the line is away the link waits: a second of it costs next to no processor time.
    const std::chrono::milliseconds before = processCpuTime();
    QTest::qWait(1000);
    const std::chrono::milliseconds spent = processCpuTime() - before;
    QVERIFY2(spent < std::chrono::milliseconds(250),
             qPrintable(QStringLiteral("%1 ms of processor time in 1 s").arg(spent.count())));
    QCOMPARE(opened.count(), 2);

    // The adapter is back, under another device node but the same stable name.
    pty = std::make_unique<PtyPair>();
    QVERIFY(pty->isValid());
    QVERIFY(pointAt(name, pty->slaveName()));
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 3, 5000);
    QCOMPARE(opened.at(2).at(0).toBool(), true);
    QVERIFY(!link.isReopening());

    // The half packet of the old line is gone; the new line works both ways.
    QVERIFY(pty->write(QByteArray(",0,1\x04\x01HFL\x02\x04")));
    QTRY_COMPARE(packets.count(), 2);
    QCOMPARE(packets.at(1).at(0).toByteArray(), QByteArray("\x01HFL\x02\x04"));
    const QByteArray reply = hytek::encodeReply(QStringLiteral("ROK"), QString(), true);
    link.sendPacket(reply);
    QCOMPARE(pty->readPackets(1), reply);
}

void TestSerialComThread::choosingAPortEndsTheRetries()
{
    auto lost = std::make_unique<PtyPair>();
    PtyPair chosen;
    QVERIFY2(lost->isValid() && chosen.isValid(), "no pseudo-terminal available");

    SerialComThread link;
    link.setReopenInterval(std::chrono::milliseconds(100));
    QSignalSpy opened(&link, &SerialComThread::serial_port_opened);
    QSignalSpy packets(&link, &SerialComThread::new_packet);
    link.openPort(lost->slaveName(), 9600);
    lost.reset();
    QTRY_VERIFY(link.isReopening());

    // The operator picks another port: that is where the line is now, and the old name is let go.
    link.openPort(chosen.slaveName(), 9600);
    QVERIFY(!link.isReopening());
    QCOMPARE(opened.count(), 3);
    QCOMPARE(opened.at(2).at(0).toBool(), true);
    QTest::qWait(300);
    QCOMPARE(opened.count(), 3);
    QVERIFY(chosen.write(QByteArray("\x01WHM\x02\x04")));
    QTRY_COMPARE(packets.count(), 1);
}

QTEST_GUILESS_MAIN(TestSerialComThread)
#include "tst_serialcomthread.moc"
