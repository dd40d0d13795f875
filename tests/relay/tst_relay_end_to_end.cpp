// echoferry itself, on veth networks inside network namespaces that the test makes: a timing host
// with one interface per network and one peer host on each network. Nothing here runs the relay,
// or sends a packet, outside those namespaces.

#include "test_namespace.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint16_t kDiscoveryPort = 1217;
constexpr std::uint16_t kSenderPort = 1218;
constexpr int kTimeoutMs = 5000;
const QString kLimitedBroadcast = QStringLiteral("255.255.255.255");

QString hostAddress(int network)
{
    return QStringLiteral("10.201.%1.1").arg(network);
}

struct Datagram
{
    QByteArray payload;
    QString source;
    int port = 0;
};

bool waitUntil(const std::function<bool()> &condition, int timeoutMs = kTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

QByteArray payload(const QByteArray &tag, int size)
{
    QByteArray data = tag + ':';
    for (int i = int(data.size()); i < size; ++i)
        data.append(char((i * 31 + 7) & 0xFF));
    return data.left(size);
}

bool sendTo(int fd, const QString &destination, const QByteArray &data)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDiscoveryPort);
    to.sin_addr.s_addr = htonl(QHostAddress(destination).toIPv4Address());
    return ::sendto(fd, data.constData(), std::size_t(data.size()), 0,
                    reinterpret_cast<const sockaddr *>(&to), sizeof to) == data.size();
}

std::optional<Datagram> receive(int fd, int timeoutMs)
{
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, timeoutMs) <= 0)
        return std::nullopt;
    QByteArray buffer(65536, Qt::Uninitialized);
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer.data(), std::size_t(buffer.size()), 0,
                                 reinterpret_cast<sockaddr *>(&from), &fromSize);
    if (n < 0)
        return std::nullopt;
    buffer.truncate(n);
    return Datagram{buffer, QHostAddress(ntohl(from.sin_addr.s_addr)).toString(),
                    ntohs(from.sin_port)};
}

// What arrives on `fd` before `marker`; nothing when the marker does not come in time.
std::optional<std::vector<Datagram>> receiveUntil(int fd, const QByteArray &marker)
{
    std::vector<Datagram> before;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kTimeoutMs) {
        std::optional<Datagram> datagram = receive(fd, int(kTimeoutMs - clock.elapsed()));
        if (!datagram)
            break;
        if (datagram->payload == marker)
            return before;
        before.push_back(*datagram);
    }
    return std::nullopt;
}

std::vector<Datagram> drain(int fd)
{
    std::vector<Datagram> all;
    while (std::optional<Datagram> datagram = receive(fd, 0))
        all.push_back(*datagram);
    return all;
}

// Starts echoferry inside the namespace `nsFd`, or inside a fresh empty one when it is -1.
void startRelay(QProcess &relay, int nsFd, const QStringList &arguments)
{
    relay.setProgram(QStringLiteral(ECHOFERRY_PATH));
    relay.setArguments(arguments);
    relay.setChildProcessModifier([nsFd] {
        // The relay broadcasts on every interface it finds: it must never start in the
        // machine's own namespace, so without the switch there is no exec.
        const int entered = nsFd >= 0 ? ::setns(nsFd, CLONE_NEWNET) : ::unshare(CLONE_NEWNET);
        if (entered != 0)
            ::_exit(125);
    });
    relay.start();
    relay.waitForStarted(kTimeoutMs);
}

// Its receive socket is open once its namespace lists a raw UDP socket.
bool relayListens(const QProcess &relay)
{
    return waitUntil([&relay] {
        return relay.state() == QProcess::Running &&
               rawUdpReceiveQueue(pid_t(relay.processId())) >= 0;
    });
}

// Ends the relay with SIGTERM; its exit code, or -1 when it did not end normally in time.
int terminate(QProcess &relay)
{
    relay.terminate();
    if (!relay.waitForFinished(kTimeoutMs) || relay.exitStatus() != QProcess::NormalExit)
        return -1;
    return relay.exitCode();
}

// A timing host with one interface on each of `networks` networks (10.201.k.0/24, host .1, peer
// .2), a receiver on the discovery port in every peer, a local sender on the timing host and,
// when asked, a default route on network 1. Each peer routes through the timing host.
class Lab
{
public:
    Lab(int networks, bool defaultRoute)
    {
        static int labs = 0;
        const QString id = QStringLiteral("l%1").arg(++labs);
        host = std::make_unique<TestNamespace>(id + QStringLiteral("h"));
        if (!host->error().isEmpty()) {
            error = host->error();
            return;
        }
        for (int k = 1; k <= networks; ++k) {
            auto peer = std::make_unique<TestNamespace>(id + QStringLiteral("p%1").arg(k));
            const QString t = QStringLiteral("t%1").arg(k);
            const QString p = QStringLiteral("p%1").arg(k);
            const QString net = QStringLiteral("10.201.%1.").arg(k);
            if (!peer->error().isEmpty()) {
                error = peer->error();
                return;
            }
            if (!host->ip({QStringLiteral("link"), QStringLiteral("add"), t, QStringLiteral("type"),
                           QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"),
                           p, QStringLiteral("netns"), peer->name()},
                          &error) ||
                !host->ip({QStringLiteral("addr"), QStringLiteral("add"),
                           net + QStringLiteral("1/24"), QStringLiteral("brd"), QStringLiteral("+"),
                           QStringLiteral("dev"), t},
                          &error) ||
                !peer->ip({QStringLiteral("addr"), QStringLiteral("add"),
                           net + QStringLiteral("2/24"), QStringLiteral("brd"), QStringLiteral("+"),
                           QStringLiteral("dev"), p},
                          &error) ||
                !host->ip({QStringLiteral("link"), QStringLiteral("set"), t, QStringLiteral("up")},
                          &error) ||
                !peer->ip({QStringLiteral("link"), QStringLiteral("set"), p, QStringLiteral("up")},
                          &error) ||
                // A route for the peer's own broadcasts to 255.255.255.255.
                !peer->ip({QStringLiteral("route"), QStringLiteral("add"),
                           QStringLiteral("default"), QStringLiteral("via"),
                           net + QStringLiteral("1")},
                          &error))
                return;
            const int receiver = udpSocket(*peer, kDiscoveryPort);
            if (receiver < 0) {
                error = QStringLiteral("no receiver socket in ") + peer->name();
                return;
            }
            receivers.push_back(receiver);
            peers.push_back(std::move(peer));
        }
        if (defaultRoute && !addDefaultRoute())
            return;
        sender = udpSocket(*host, kSenderPort);
        if (sender < 0)
            error = QStringLiteral("no sender socket in ") + host->name();
    }

    ~Lab()
    {
        if (relay.state() != QProcess::NotRunning) {
            relay.kill();
            relay.waitForFinished(kTimeoutMs);
        }
        for (int fd : receivers)
            ::close(fd);
        if (sender >= 0)
            ::close(sender);
    }

    bool addDefaultRoute()
    {
        return host->ip({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"),
                         QStringLiteral("via"), QStringLiteral("10.201.1.254")},
                        &error);
    }

    bool start(const QStringList &arguments)
    {
        startRelay(relay, host->fd(), arguments);
        return relayListens(relay);
    }

    // A local broadcast after whatever the test sent. The relay handles datagrams in order and
    // each veth delivers in order, so once the barrier's copies have arrived everywhere, every
    // copy of what came before has arrived too. Gives what each network received before it.
    std::optional<std::vector<std::vector<Datagram>>> barrier()
    {
        static int barriers = 0;
        const QByteArray marker = "barrier " + QByteArray::number(++barriers);
        if (!sendTo(sender, kLimitedBroadcast, marker))
            return std::nullopt;
        std::vector<std::vector<Datagram>> received;
        for (int fd : receivers) {
            std::optional<std::vector<Datagram>> before = receiveUntil(fd, marker);
            if (!before)
                return std::nullopt;
            received.push_back(*before);
        }
        return received;
    }

    QString error;
    std::unique_ptr<TestNamespace> host;
    std::vector<std::unique_ptr<TestNamespace>> peers;
    std::vector<int> receivers; // one per network, in the peer host
    int sender = -1;            // a local program on the timing host, port 1218
    QProcess relay;
};

} // namespace

class RelayEndToEndTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void commandLine_data();
    void commandLine();
    void relaysOnce_data();
    void relaysOnce();
    void noLoopOrStorm();
    void stopsOnSigterm();
    void singleInterfaceRelaysNothing();
    void keepsRunningWithoutRoute();

private:
    std::unique_ptr<Lab> m_lab; // three networks, default route on network 1
};

void RelayEndToEndTest::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("network namespaces unavailable: the relay tests need root to make them");
    TestNamespace::removeStale();
    {
        TestNamespace probe(QStringLiteral("probe"));
        if (!probe.error().isEmpty())
            QSKIP(qPrintable(QStringLiteral("network namespaces unavailable: ") + probe.error()));
    }
    m_lab = std::make_unique<Lab>(3, true);
    QVERIFY2(m_lab->error.isEmpty(), qPrintable(m_lab->error));
    QVERIFY2(m_lab->start({QStringLiteral("Run")}), "echoferry Run did not open its socket");
}

void RelayEndToEndTest::cleanupTestCase()
{
    m_lab.reset();
}

void RelayEndToEndTest::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("runs");

    QTest::newRow("no argument") << QStringList{} << false;
    QTest::newRow("start") << QStringList{QStringLiteral("start")} << false;
    QTest::newRow("RUN with more arguments")
        << QStringList{QStringLiteral("RUN"), QStringLiteral("now")} << true;
}

void RelayEndToEndTest::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, runs);

    QProcess relay;
    startRelay(relay, -1, arguments);
    if (runs) {
        QVERIFY2(relayListens(relay), "the relay did not open its socket");
        QCOMPARE(terminate(relay), 0);
        QCOMPARE(relay.readAllStandardError(), QByteArray());
    } else {
        QVERIFY(relay.waitForFinished(kTimeoutMs));
        QCOMPARE(relay.exitStatus(), QProcess::NormalExit);
        QCOMPARE(relay.exitCode(), 1);
        QCOMPARE(relay.readAllStandardError(), QByteArray("usage: echoferry run\n"));
    }
}

void RelayEndToEndTest::relaysOnce_data()
{
    QTest::addColumn<bool>("fromPeer"); // sent by the peer on network 2, not the timing host
    QTest::addColumn<QString>("destination");
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("copies"); // per network; -1: not looked at

    const QString all = kLimitedBroadcast;
    QTest::newRow("discovery request of odd length") << false << all << 21 << QList<int>{1, 1, 1};
    QTest::newRow("3000 bytes") << false << all << 3000 << QList<int>{1, 1, 1};
    QTest::newRow("9000 bytes, over the MTU") << false << all << 9000 << QList<int>{1, 1, 1};
    QTest::newRow("largest UDP datagram") << false << all << 65507 << QList<int>{1, 1, 1};
    QTest::newRow("subnet broadcast")
        << false << QStringLiteral("10.201.2.255") << 100 << QList<int>{0, 1, 0};
    QTest::newRow("broadcast from another host") << true << all << 100 << QList<int>{0, -1, 0};
    QTest::newRow("small one after the large ones") << false << all << 1 << QList<int>{1, 1, 1};
}

void RelayEndToEndTest::relaysOnce()
{
    QFETCH(bool, fromPeer);
    QFETCH(QString, destination);
    QFETCH(int, size);
    QFETCH(QList<int>, copies);

    const QByteArray data = payload(QTest::currentDataTag(), size);
    int peerSender = -1;
    if (fromPeer) {
        peerSender = udpSocket(*m_lab->peers.at(1), kSenderPort);
        QVERIFY(peerSender >= 0);
    }
    const bool sent = sendTo(fromPeer ? peerSender : m_lab->sender, destination, data);
    if (peerSender >= 0)
        ::close(peerSender);
    QVERIFY(sent);

    const auto received = m_lab->barrier();
    QVERIFY2(received, "the barrier broadcast did not reach every network");
    for (int k = 0; k < copies.size(); ++k) {
        if (copies.at(k) < 0)
            continue;
        int count = 0;
        for (const Datagram &datagram : received->at(std::size_t(k))) {
            QVERIFY2(datagram.payload == data,
                     qPrintable(QStringLiteral("network %1: a stray datagram of %2 bytes from %3")
                                    .arg(k + 1)
                                    .arg(datagram.payload.size())
                                    .arg(datagram.source)));
            // Ports and payload as sent, the source being the interface it left by.
            QCOMPARE(datagram.source, hostAddress(k + 1));
            QCOMPARE(datagram.port, int(kSenderPort));
            ++count;
        }
        QVERIFY2(count == copies.at(k), qPrintable(QStringLiteral("network %1: %2 copies, not %3")
                                                       .arg(k + 1)
                                                       .arg(count)
                                                       .arg(copies.at(k))));
    }
    QCOMPARE(m_lab->relay.state(), QProcess::Running);
}

void RelayEndToEndTest::noLoopOrStorm()
{
    QVERIFY(sendTo(m_lab->sender, kLimitedBroadcast, "once"));
    // Absence shows only over time: a loop between the copies would fill this window.
    QTest::qWait(1500);
    for (std::size_t k = 0; k < m_lab->receivers.size(); ++k) {
        const std::vector<Datagram> received = drain(m_lab->receivers.at(k));
        QCOMPARE(int(received.size()), 1);
        QCOMPARE(received.front().payload, QByteArray("once"));
    }
}

void RelayEndToEndTest::stopsOnSigterm()
{
    QCOMPARE(terminate(m_lab->relay), 0);
    // Nothing went wrong on the way: no message at all.
    QCOMPARE(m_lab->relay.readAllStandardError(), QByteArray());
}

void RelayEndToEndTest::singleInterfaceRelaysNothing()
{
    Lab lab(1, true);
    QVERIFY2(lab.error.isEmpty(), qPrintable(lab.error));
    QVERIFY(lab.start({QStringLiteral("run")}));

    QVERIFY(sendTo(lab.sender, kLimitedBroadcast, "alone"));
    QTest::qWait(500); // time for a wrong copy to show up
    const std::vector<Datagram> received = drain(lab.receivers.front());
    QCOMPARE(int(received.size()), 1);
    QCOMPARE(received.front().source, hostAddress(1));
    QCOMPARE(terminate(lab.relay), 0);
    QCOMPARE(lab.relay.readAllStandardError(), QByteArray());
}

void RelayEndToEndTest::keepsRunningWithoutRoute()
{
    Lab lab(2, false);
    QVERIFY2(lab.error.isEmpty(), qPrintable(lab.error));
    const int hostReceiver = udpSocket(*lab.host, kDiscoveryPort);
    const int peerSender = udpSocket(*lab.peers.front(), kSenderPort);
    const auto closeSockets = qScopeGuard([&] {
        ::close(hostReceiver);
        ::close(peerSender);
    });
    QVERIFY(hostReceiver >= 0 && peerSender >= 0);
    QVERIFY(lab.start({QStringLiteral("run")}));

    // A broadcast from network 1 makes the relay ask for the route to 255.255.255.255, and
    // there is none. Once the timing host has the datagram, so has the relay's raw socket (raw
    // sockets are served first); once that socket's queue is empty, the relay has read it.
    QVERIFY(sendTo(peerSender, kLimitedBroadcast, "from the peer"));
    const std::optional<std::vector<Datagram>> before = receiveUntil(hostReceiver, "from the peer");
    QVERIFY(before);
    QVERIFY(waitUntil([&] { return rawUdpReceiveQueue(pid_t(lab.relay.processId())) == 0; }));
    QCOMPARE(lab.relay.state(), QProcess::Running);

    // With a route again, the next local broadcast is relayed: the relay went on.
    QVERIFY2(lab.addDefaultRoute(), qPrintable(lab.error));
    const auto received = lab.barrier();
    QVERIFY2(received, "the broadcast after the route came back was not relayed");
    QCOMPARE(int(received->at(1).size()), 0);
    QCOMPARE(terminate(lab.relay), 0);
    QCOMPARE(lab.relay.readAllStandardError(), QByteArray());
}

QTEST_GUILESS_MAIN(RelayEndToEndTest)
#include "tst_relay_end_to_end.moc"
