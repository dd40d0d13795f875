// The real hytekbridge program on a network line, inside a network namespace of the test's own
// (tests/support/in-netns.sh): replies byte for byte as on the serial line however the requests
// are cut into segments, a packet cut off by a disconnect, a peer replacing another, the allow
// list, a peer that comes later, a peer that floods or never reads, and ser2net in front of a
// pseudo-terminal as a serial device server.

#include "support/bridgeline.h"
#include "support/privatenetwork.h"
#include "support/ptypair.h"
#include "support/runscript.h"
#include "support/tcpbridge.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint16 kPort = 4001;
const QString kHere = QStringLiteral("127.0.0.1:4001");

// Requests of every kind that the bridge answers without a meet database (with the answer for
// nothing found where it needs one), one it does not answer and noise. The ping (HFL) is not among
// them since it delimits the answers, and so its reply is checked byte for byte with each.
const QByteArrayList kRequests{
    kWhoAreYou,
    request("SFM", {}),
    request("SCM", {}),
    request("SRQ", "0,0,0,+"),
    request("SLM", "1,1,1,0,1"),
    request("IDM", "42,F"),
    request("IRQ", "F42"),
    request("NXE", "1,1,1"),
    request("XYZ", "what"),
    QByteArray("noise\x04"),
};

// SFR carries the bridge's clock, which no two runs share.
QByteArray withoutClock(QByteArray bytes)
{
    static const QRegularExpression clock(
        QStringLiteral("\\x01SFR\\x02\\d\\d/\\d\\d/\\d\\d,\\d\\d:\\d\\d:\\d\\d"));
    return QString::fromLatin1(bytes)
        .replace(clock, QStringLiteral("\x01SFR\x02<clock>"))
        .toLatin1();
}

// The answers to each request, the requests all written at once, or byte by byte.
QByteArrayList answers(const std::function<bool(const QByteArray &)> &write,
                       const std::function<QByteArray()> &answer, bool bytewise)
{
    QByteArray all;
    for (const QByteArray &bytes : kRequests)
        all += bytes + kPing;
    bool written = true;
    if (bytewise) {
        for (const char byte : std::as_const(all)) {
            written = written && write(QByteArray(1, byte));
            // Each byte a read of its own, as far as the timing allows.
            QTest::qSleep(1);
        }
    } else {
        written = write(all);
    }
    QByteArrayList got;
    for (qsizetype i = 0; written && i < kRequests.size(); ++i)
        got << withoutClock(answer());
    return got;
}

// A peer that never reads, with a small receive window so that replies back up soon.
int connectNeverReading(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int window = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0)
            return fd;
        QTest::qWait(50);
    }
    ::close(fd);
    return -1;
}

// Whether the other end has closed (or reset) the connection.
bool hungUp(int fd, int timeoutMs)
{
    pollfd pfd{fd, POLLRDHUP, 0};
    return ::poll(&pfd, 1, timeoutMs) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLRDHUP));
}

} // namespace

class TestBridgeTcp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void repliesAsOnTheSerialLine_data();
    void repliesAsOnTheSerialLine();
    void cutPacketThenNextPeer_data();
    void cutPacketThenNextPeer();
    void newPeerReplacesOld();
    void allowList_data();
    void allowList();
    void peerThatComesLater();
    void megabyteWithoutEot_data();
    void megabyteWithoutEot();
    void peerThatNeverReads();
    void ser2netDeviceServer();

private:
    QByteArrayList serialAnswers;
};

void TestBridgeTcp::initTestCase()
{
    QString why;
    if (!inPrivateNetworkNamespace(&why, QStringLiteral("hyf")))
        QSKIP(qPrintable(why));

    // What the serial line gives, to hold the network line to.
    BridgeLine serial;
    QVERIFY2(serial.start({QStringLiteral(HYTEKBRIDGE_PATH),
                           {QStringLiteral("--headless"), QStringLiteral("--no-discovery")},
                           BridgeLine::Network::Shared}),
             "the bridge did not answer on the serial line");
    PtyPair &pty = serial.line();
    pty.drain(300);
    QByteArray pending;
    serialAnswers = answers([&pty](const QByteArray &bytes) { return pty.write(bytes); },
                            [&pty, &pending] {
                                while (!pending.contains(kPingReply)) {
                                    const QByteArray more = pty.readPackets(1, 10000);
                                    if (more.isEmpty())
                                        return QByteArrayLiteral("<no answer>");
                                    pending += more;
                                }
                                const qsizetype end = pending.indexOf(kPingReply);
                                const QByteArray got = pending.left(end);
                                pending.remove(0, end + kPingReply.size());
                                return got;
                            },
                            false);
    QCOMPARE(serialAnswers.size(), kRequests.size());
    QCOMPARE(serialAnswers.at(0), kWhoIAm);
}

void TestBridgeTcp::repliesAsOnTheSerialLine_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("bytewise");

    QTest::newRow("listen, all requests in one segment") << "listen" << false;
    QTest::newRow("listen, byte by byte") << "listen" << true;
    QTest::newRow("connect, all requests in one segment") << "connect" << false;
    QTest::newRow("connect, byte by byte") << "connect" << true;
}

void TestBridgeTcp::repliesAsOnTheSerialLine()
{
    QFETCH(QString, mode);
    QFETCH(bool, bytewise);

    QTcpServer server;
    TcpBridge bridge;
    TimingPeer peer;
    if (mode == QLatin1String("listen")) {
        QVERIFY(bridge.start({QStringLiteral("--listen"), kHere}));
        QVERIFY(peer.connectTo(QStringLiteral("127.0.0.1"), kPort));
    } else {
        QVERIFY(server.listen(QHostAddress::LocalHost, kPort));
        QVERIFY(bridge.start({QStringLiteral("--connect"), kHere}));
        QVERIFY(peer.acceptFrom(server));
    }
    const QByteArrayList got =
        answers([&peer](const QByteArray &bytes) { return peer.write(bytes); },
                [&peer] { return peer.answer(); }, bytewise);
    QCOMPARE(got, serialAnswers);
}

void TestBridgeTcp::cutPacketThenNextPeer_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("listen") << "listen";
    QTest::newRow("connect") << "connect";
}

void TestBridgeTcp::cutPacketThenNextPeer()
{
    QFETCH(QString, mode);

    QTcpServer server;
    TcpBridge bridge;
    TimingPeer first;
    TimingPeer second;
    const bool listening = mode == QLatin1String("listen");
    if (listening) {
        QVERIFY(bridge.start({QStringLiteral("--listen"), kHere}));
        QVERIFY(first.connectTo(QStringLiteral("127.0.0.1"), kPort));
    } else {
        QVERIFY(server.listen(QHostAddress::LocalHost, kPort));
        QVERIFY(bridge.start({QStringLiteral("--connect"), kHere}));
        QVERIFY(first.acceptFrom(server));
    }
    QCOMPARE(first.exchange(kWhoAreYou), kWhoIAm);
    // A who-are-you without its EOT, and the connection goes.
    QVERIFY(first.write(kWhoAreYou.chopped(1)));
    first.socket->disconnectFromHost();
    QVERIFY(bridge.waitForLog(QStringLiteral("a packet cut off when the connection ended")));

    if (listening)
        QVERIFY(second.connectTo(QStringLiteral("127.0.0.1"), kPort));
    else
        QVERIFY(second.acceptFrom(server));
    // The EOT that would finish the cut packet finishes nothing on the new connection.
    QCOMPARE(second.exchange(QByteArray("\x04")), QByteArray());
    QCOMPARE(second.exchange(kWhoAreYou), kWhoIAm);
}

void TestBridgeTcp::newPeerReplacesOld()
{
    TcpBridge bridge;
    QVERIFY(bridge.start({QStringLiteral("--listen"), kHere}));
    TimingPeer old;
    QVERIFY(old.connectTo(QStringLiteral("127.0.0.1"), kPort));
    QCOMPARE(old.exchange(kWhoAreYou), kWhoIAm);
    const quint16 oldPort = old.socket->localPort();

    // As a redirector that restarted leaves its old connection half open.
    TimingPeer fresh;
    QVERIFY(fresh.connectTo(QStringLiteral("127.0.0.1"), kPort));
    QCOMPARE(fresh.exchange(kWhoAreYou), kWhoIAm);
    QVERIFY(old.closedByBridge());
    QVERIFY(bridge.waitForLog(QStringLiteral("dropped the connection from 127.0.0.1:%1: a new one "
                                             "came from 127.0.0.1:%2")
                                  .arg(oldPort)
                                  .arg(fresh.socket->localPort())));
}

void TestBridgeTcp::allowList_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("served");
    QTest::addColumn<QString>("logged"); // PORT: the peer's port

    QTest::newRow("no list: any peer, and the log says so")
        << QStringList{QStringLiteral("--listen"), kHere} << "127.0.0.2" << true
        << "any peer may connect to the line";
    QTest::newRow("listed peer") << QStringList{QStringLiteral("--listen"), kHere,
                                                QStringLiteral("--allow"),
                                                QStringLiteral("127.0.0.1")}
                                 << "127.0.0.1" << true
                                 << "the timing computer connected from 127.0.0.1:PORT";
    QTest::newRow("peer from another address")
        << QStringList{QStringLiteral("--listen"), kHere, QStringLiteral("--allow"),
                       QStringLiteral("127.0.0.1")}
        << "127.0.0.2" << false << "refused a connection from 127.0.0.2:PORT";
    QTest::newRow("every network, IPv4 peer listed")
        << QStringList{QStringLiteral("--listen"), QStringLiteral("[::]:4001"),
                       QStringLiteral("--allow"), QStringLiteral("10.0.0.7,127.0.0.2")}
        << "127.0.0.2" << true << "the timing computer connected from 127.0.0.2:PORT";
}

void TestBridgeTcp::allowList()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, from);
    QFETCH(bool, served);
    QFETCH(QString, logged);

    TcpBridge bridge;
    QVERIFY(bridge.start(arguments));
    TimingPeer peer;
    QVERIFY(peer.connectTo(QStringLiteral("127.0.0.1"), kPort, QHostAddress(from)));
    logged.replace(QStringLiteral("PORT"), QString::number(peer.socket->localPort()));
    if (served) {
        QCOMPARE(peer.exchange(kWhoAreYou), kWhoIAm);
    } else {
        // Asked at once, before the bridge could close: a refused peer is never answered.
        peer.socket->write(kWhoAreYou);
        QByteArray received;
        QVERIFY2(peer.closedByBridge(10000, &received),
                 "the bridge kept a peer that is not allowed");
        QVERIFY2(received.isEmpty(), received.toHex().constData());
    }
    QVERIFY(bridge.waitForLog(logged));
}

void TestBridgeTcp::peerThatComesLater()
{
    TcpBridge bridge;
    QVERIFY(bridge.start({QStringLiteral("--connect"), kHere}));
    QVERIFY(bridge.waitForLog(QStringLiteral("cannot connect to 127.0.0.1:4001")));
    // Attempts every 0.1 to 0.2 s fail alike meanwhile; the log tells it once.
    QTest::qWait(1000);
    QCOMPARE(bridge.logged(QStringLiteral("cannot connect to")), 1);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, kPort));
    TimingPeer peer;
    QVERIFY(peer.acceptFrom(server));
    QCOMPARE(peer.exchange(kWhoAreYou), kWhoIAm);
    QVERIFY(bridge.waitForLog(QStringLiteral("connected to 127.0.0.1:4001")));
}

void TestBridgeTcp::megabyteWithoutEot_data()
{
    cutPacketThenNextPeer_data();
}

void TestBridgeTcp::megabyteWithoutEot()
{
    QFETCH(QString, mode);

    QTcpServer server;
    TcpBridge bridge;
    TimingPeer flood;
    TimingPeer next;
    const bool listening = mode == QLatin1String("listen");
    if (listening) {
        QVERIFY(bridge.start({QStringLiteral("--listen"), kHere}));
        QVERIFY(flood.connectTo(QStringLiteral("127.0.0.1"), kPort));
    } else {
        QVERIFY(server.listen(QHostAddress::LocalHost, kPort));
        QVERIFY(bridge.start({QStringLiteral("--connect"), kHere}));
        QVERIFY(flood.acceptFrom(server));
    }
    QCOMPARE(flood.exchange('\x01' + QByteArray(1024 * 1024, 'x')), QByteArray());
    QVERIFY(bridge.waitForLog(QStringLiteral("more than 65536 bytes without EOT")));
    QCOMPARE(flood.exchange(kWhoAreYou), kWhoIAm);

    flood.socket->disconnectFromHost();
    if (listening)
        QVERIFY(next.connectTo(QStringLiteral("127.0.0.1"), kPort));
    else
        QVERIFY(next.acceptFrom(server));
    QCOMPARE(next.exchange(kWhoAreYou), kWhoIAm);
}

void TestBridgeTcp::peerThatNeverReads()
{
    TcpBridge bridge;
    QVERIFY(bridge.start({QStringLiteral("--listen"), kHere}));
    const int fd = connectNeverReading(kPort);
    QVERIFY(fd >= 0);

    // Pings, a thousand at a time, until the bridge gives up on the peer; 40 bytes of reply
    // each, so a few tens of thousands are more than the bridge keeps for a peer.
    QByteArray pings;
    for (int i = 0; i < 1000; ++i)
        pings += kPing;
    bool dropped = false;
    for (int round = 0; round < 1000 && !dropped; ++round) {
        const ssize_t n = ::send(fd, pings.constData(), size_t(pings.size()), MSG_NOSIGNAL);
        dropped = n < 0 || hungUp(fd, 10);
    }
    ::close(fd);
    QVERIFY2(dropped, "the bridge kept a peer that read nothing");
    QVERIFY(bridge.waitForLog(QStringLiteral("bytes of replies unread")));

    TimingPeer next;
    QVERIFY(next.connectTo(QStringLiteral("127.0.0.1"), kPort));
    QCOMPARE(next.exchange(kWhoAreYou), kWhoIAm);
}

void TestBridgeTcp::ser2netDeviceServer()
{
    const QString ser2net = QStandardPaths::findExecutable(
        QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (ser2net.isEmpty())
        QSKIP("ser2net is not installed");
    // ser2net looks up its listening address only among the address families configured on an
    // interface other than the loopback: a pair of the test's own interfaces gives it one.
    const auto runIp = [](const QString &arguments) {
        return runScript(QStringLiteral("ip"), arguments.split(QLatin1Char(' ')), 10000);
    };
    if (!QFile::exists(QStringLiteral("/sys/class/net/hyf0")))
        QVERIFY(runIp(QStringLiteral("link add hyf0 type veth peer name hyf1")) &&
                runIp(QStringLiteral("addr add 10.99.0.1/30 dev hyf0")) &&
                runIp(QStringLiteral("link set hyf0 up")));

    // The timing software on the pseudo-terminal's master, ser2net on its slave as the serial
    // port of a device server in TCP-server mode.
    PtyPair timing;
    QVERIFY2(timing.isValid(), "no pseudo-terminal available");
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("connection: &lynx\n"
                              "    accepter: tcp,127.0.0.1,%1\n"
                              "    connector: serialdev,%2,9600n81,local\n")
                   .arg(kPort)
                   .arg(timing.slaveName())
                   .toLocal8Bit());
    file.close();
    const QStringList ser2netArguments{QStringLiteral("-n"),
                                       QStringLiteral("-d"),
                                       QStringLiteral("-u"),
                                       QStringLiteral("-P"),
                                       dir.filePath(QStringLiteral("ser2net.pid")),
                                       QStringLiteral("-c"),
                                       config};
    QProcess deviceServer;
    deviceServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    deviceServer.start(ser2net, ser2netArguments);
    QVERIFY(deviceServer.waitForStarted(5000));

    TcpBridge bridge;
    QVERIFY(bridge.start({QStringLiteral("--connect"), kHere}));
    QVERIFY(bridge.waitForLog(QStringLiteral("connected to 127.0.0.1:4001")));
    QVERIFY(timing.write(kWhoAreYou + kPing));
    QCOMPARE(timing.readPackets(2), kWhoIAm + kPingReply);
    const QByteArray startList = request("SLM", "1,1,1,0,1");
    QVERIFY(timing.write(startList));
    QCOMPARE(withoutClock(timing.readPackets(1)), serialAnswers.at(kRequests.indexOf(startList)));

    // The device server is switched off and on again: the bridge connects again by itself.
    deviceServer.terminate();
    QVERIFY(deviceServer.waitForFinished(10000));
    QVERIFY(bridge.waitForLog(QStringLiteral("lost the connection to 127.0.0.1:4001")));
    deviceServer.start(ser2net, ser2netArguments);
    QVERIFY(deviceServer.waitForStarted(5000));
    QVERIFY(bridge.waitForLog(QStringLiteral("connected to 127.0.0.1:4001"), 10000, 2));
    timing.drain(100);
    QVERIFY(timing.write(kWhoAreYou));
    QCOMPARE(timing.readPackets(1), kWhoIAm);

    deviceServer.terminate();
    if (!deviceServer.waitForFinished(10000))
        deviceServer.kill();
}

QTEST_GUILESS_MAIN(TestBridgeTcp)
#include "tst_bridge_tcp.moc"
