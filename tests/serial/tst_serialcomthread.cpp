// The serial link on a real pseudo-terminal pair at 9600 8N1: framing of what arrives, writing of
// what is sent, and failed opens.

#include "hytekpacket.h"
#include "ptypair.h"
#include "serialcomthread.h"

#include <QSignalSpy>
#include <QTest>

class TestSerialComThread : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void packetsBothWays();
    void openFailureDropsWrites();
    void reopenSamePort();
};

void TestSerialComThread::packetsBothWays()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), "no pseudo-terminal available");

    SerialComThread link;
    link.start();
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
    link.start();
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
    link.start();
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

QTEST_GUILESS_MAIN(TestSerialComThread)
#include "tst_serialcomthread.moc"
