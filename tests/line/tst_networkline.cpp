// The network line in this process against the test's own sockets, inside a network namespace of
// its own (tests/support/in-netns.sh): framing across segments and connections, one peer at a
// time (a live one keeps the line), the allow list, a peer that comes later, the limits a bad
// peer meets, and the options on the line's socket.

#include "line/packetframer.h"
#include "line/peeraddress.h"
#include "line/tcpconnectline.h"
#include "line/tcplistenline.h"
#include "support/hytekbytes.h"
#include "support/privatenetwork.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Chunks = QList<QByteArray>;

namespace {

// The test's own name for the line's two roles. Q_DECLARE_METATYPE lets table rows carry it, and
// lineOptions maps it onto NetworkLineOptions::Role.
enum class Role
{
    Listen,
    Connect
};

constexpr quint16 kPort = 4001;

NetworkLineOptions lineOptions(Role role, const QString &host = QStringLiteral("127.0.0.1"))
{
    NetworkLineOptions options;
    options.role =
        role == Role::Listen ? NetworkLineOptions::Role::Listen : NetworkLineOptions::Role::Connect;
    options.address = {host, kPort};
    options.firstPause = 50ms;
    options.longestPause = 200ms;
    return options;
}

// What the line told under its logging category, for counting how often it said a thing.
QStringList lineMessages;
// Set by initTestCase to the handler that was in place before; keepLineMessages hands every
// message on to it, so output stays as it was.
QtMessageHandler previousHandler = nullptr;

// Keeps only messages under the hytekbridge.line category. The category pointer is checked before
// qstrcmp because a message may come without one.
void keepLineMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "hytekbridge.line") == 0)
        lineMessages << message;
    previousHandler(type, context, message);
}

// Counts kept messages that contain text, not occurrences, so a message that names it twice counts
// once. Tests use it to show that a repeated event is logged a single time.
int told(const QString &text)
{
    int count = 0;
    for (const QString &message : std::as_const(lineMessages))
        count += message.contains(text) ? 1 : 0;
    return count;
}

// A line and the test's ends of it. With Listen the test connects to the line; with Connect the
// line connects to the test's server.
class Fixture
{
public:
    // For Connect, the server listens before the line starts, so the first attempt succeeds;
    // serverUp false leaves it down for peerThatComesLater. The spies are made before start() so
    // that a signal sent during start is not missed.
    explicit Fixture(const NetworkLineOptions &options, bool serverUp = true) : options(options)
    {
        if (options.role == NetworkLineOptions::Role::Connect && serverUp)
            listen();
        if (options.role == NetworkLineOptions::Role::Listen)
            line = std::make_unique<TcpListenLine>(options);
        else
            line = std::make_unique<TcpConnectLine>(options);
        states = std::make_unique<QSignalSpy>(line.get(), &LineLink::stateChanged);
        packets = std::make_unique<QSignalSpy>(line.get(), &LineLink::packetReceived);
        line->start();
    }

    // Binds the test's server to loopback port 4001, which is the address the Connect line dials.
    bool listen() { return server.listen(QHostAddress::LocalHost, kPort); }

    // The next peer the line takes, once the line has it: a new connection from `from` for
    // Listen, the line's next connection to the server for Connect.
    QTcpSocket *nextPeer(const QHostAddress &from = QHostAddress(QHostAddress::LocalHost))
    {
        // peersTaken counts every peer asked for, and the wait holds until connectionNumber
        // reaches it. So the second call waits for connection 2 and does not return on a leftover
        // 1.
        QTcpSocket *peer = connectFrom(from);
        ++peersTaken;
        if (!peer ||
            !QTest::qWaitFor([&] { return line->connectionNumber() >= peersTaken; }, 10000))
            return nullptr;
        return peer;
    }

    // A connection to the listening line, taken or not.
    QTcpSocket *connectFrom(const QHostAddress &from)
    {
        // With Connect the line is the client, so the test's end is whatever the server accepts
        // next. Parenting it to owner deletes it with the fixture.
        if (options.role == NetworkLineOptions::Role::Connect) {
            if (!QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 10000))
                return nullptr;
            QTcpSocket *peer = server.nextPendingConnection();
            peer->setParent(&owner);
            return peer;
        }
        // The cast holds only because the constructor made a TcpListenLine for every role other
        // than Connect.
        auto *listening = static_cast<TcpListenLine *>(line.get());
        // A connection made before the line listens would be refused, and the line may still be
        // retrying an address that is taken.
        if (!QTest::qWaitFor([&] { return listening->isListening(); }, 10000))
            return nullptr;
        auto *peer = new QTcpSocket(&owner);
        peer->bind(from);
        const QHostAddress to(options.address.host);
        peer->connectToHost(to == QHostAddress(QHostAddress::AnyIPv6) ? from : to, kPort);
        return peer->waitForConnected(5000) ? peer : nullptr;
    }

    // stateChanged carries an open flag and a detail text; this returns the text of the latest
    // signal, or an empty string before any.
    QString lastDetail() const
    {
        return states->isEmpty() ? QString() : states->last().at(1).toString();
    }
    // Each packetReceived carries one framed packet as its first argument. The list keeps them in
    // arrival order across every connection the line has had.
    QByteArrayList received() const
    {
        QByteArrayList got;
        for (const QList<QVariant> &arguments : std::as_const(*packets))
            got << arguments.at(0).toByteArray();
        return got;
    }

    // Kept so that connectFrom still knows the role and host after construction.
    const NetworkLineOptions options;
    QTcpServer server;
    // Held as NetworkLine; the role decides whether it is a TcpListenLine or a TcpConnectLine, and
    // the static casts elsewhere rely on that.
    std::unique_ptr<NetworkLine> line;
    std::unique_ptr<QSignalSpy> states;
    std::unique_ptr<QSignalSpy> packets;
    // The number of peers nextPeer has asked for; peerThatNeverReads sets it by hand after
    // connecting a raw socket.
    quint64 peersTaken = 0;
    // Members are destroyed in reverse order of declaration, which is why this one comes last.
    QObject owner; // the test's sockets go first
};

// Everything the peer reads until `eots` packets have come, the event loop running meanwhile.
QByteArray readPackets(QTcpSocket *peer, int eots)
{
    // Collects until the count of EOT bytes reaches eots or five seconds pass. On timeout it
    // returns what did come, so the comparison shows the shortfall.
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            got += peer->readAll();
            return got.count('\x04') >= eots;
        },
        5000);
    return got;
}

void write(QTcpSocket *peer, const Chunks &chunks)
{
    for (const QByteArray &chunk : chunks) {
        // flush pushes the chunk into the socket now rather than on a later event-loop pass, so
        // the short wait after it can keep chunks apart.
        peer->write(chunk);
        peer->flush();
        // A segment of its own for each chunk, as far as the sending side decides.
        QTest::qWait(1);
    }
}

Chunks bytewise(const QByteArray &bytes)
{
    Chunks chunks;
    for (const char byte : bytes)
        chunks << QByteArray(1, byte);
    return chunks;
}

// size counts both frame bytes: SOH, then size minus 2 fillers, then EOT, so packetOfSize(65536)
// is 65536 bytes long.
QByteArray packetOfSize(qsizetype size)
{
    return '\x01' + QByteArray(size - 2, 'x') + '\x04';
}

// Gives -1 on failure as well as the start value, and no expected value in socketOptions equals
// that.
int intOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

} // namespace

// Lets Role serve as a column type in QTest data tables.
Q_DECLARE_METATYPE(Role)

class TestNetworkLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void framing_data();
    void framing();
    void texts_data();
    void texts();
    void cutPacketNotJoined_data();
    void cutPacketNotJoined();
    void newPeerReplacesOpenOne();
    void allow_data();
    void allow();
    void refusedPeerLeavesCurrentOne();
    void livePeerKeepsTheLine_data();
    void livePeerKeepsTheLine();
    void refusalsLoggedOncePerAddress();
    void peerThatComesLater();
    void addressTakenThenFree();
    void peerThatNeverReads();
    void socketOptions_data();
    void socketOptions();
};

// Without the private namespace every test is skipped; the message handler is installed only once
// the namespace is there.
void TestNetworkLine::initTestCase()
{
    QString why;
    if (!inPrivateNetworkNamespace(&why))
        QSKIP(qPrintable(why));
    previousHandler = qInstallMessageHandler(keepLineMessages);
}

// Runs before each test function and each row, so told() counts only what the current one logged.
void TestNetworkLine::init()
{
    lineMessages.clear();
}

void TestNetworkLine::framing_data()
{
    QTest::addColumn<Role>("role");
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<Chunks>("packets");

    // One SOH and 1 MiB of filler with no EOT, far beyond the framer's cap.
    const QByteArray oneMegabyte = '\x01' + QByteArray(1024 * 1024, 'x');
    // kMaxPacketSize is the largest whole packet taken; the last two rows place a packet exactly
    // at it and one byte over.
    const qsizetype cap = PacketFramer::kMaxPacketSize;
    for (const Role role : {Role::Listen, Role::Connect}) {
        const char *name = role == Role::Listen ? "listen" : "connect";
        QTest::addRow("%s: a request byte by byte", name)
            << role << bytewise(kWhoAreYou) << Chunks{kWhoAreYou};
        QTest::addRow("%s: three requests in one segment", name)
            << role << Chunks{kWhoAreYou + kPing + kWhoAreYou}
            << Chunks{kWhoAreYou, kPing, kWhoAreYou};
        // Bytes before an SOH, a lone EOT among them, and bytes after an EOT up to the next SOH
        // are noise and yield no packet.
        QTest::addRow("%s: garbage around requests", name)
            << role << Chunks{QByteArray("zz\x04") + kWhoAreYou + QByteArray("\xff\xfe\x02"), kPing}
            << Chunks{kWhoAreYou, kPing};
        // The oversize run is dropped, and the framer still finds the request that follows it.
        QTest::addRow("%s: 1 MiB without EOT, then a request", name)
            << role << Chunks{oneMegabyte, kWhoAreYou} << Chunks{kWhoAreYou};
        QTest::addRow("%s: a packet of 64 KiB", name)
            << role << Chunks{packetOfSize(cap)} << Chunks{packetOfSize(cap)};
        // One byte over the cap loses the whole packet, not just its tail, while the ping after it
        // is still framed.
        QTest::addRow("%s: a packet of 64 KiB + 1, then a request", name)
            << role << Chunks{packetOfSize(cap + 1), kPing} << Chunks{kPing};
    }
}

void TestNetworkLine::framing()
{
    QFETCH(Role, role);
    QFETCH(Chunks, chunks);
    QFETCH(Chunks, packets);

    Fixture fixture(lineOptions(role));
    QTcpSocket *peer = fixture.nextPeer();
    QVERIFY(peer);
    write(peer, chunks);
    // Waiting for the count first means the contents are compared only once the list is complete.
    QTRY_COMPARE(fixture.received().size(), packets.size());
    QCOMPARE(fixture.received(), packets);

    // The reply goes back as it is.
    fixture.line->sendPacket(kWhoIAm);
    QCOMPARE(readPackets(peer, 1), kWhoIAm);
    // Sending a reply leaves the line open.
    QVERIFY(fixture.line->isOpen());
}

void TestNetworkLine::texts_data()
{
    QTest::addColumn<Role>("role");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("waiting");
    QTest::addColumn<QString>("connected"); // PEER: the test's end

    QTest::newRow("listen") << Role::Listen << "TCP listening on 127.0.0.1:4001"
                            << "waiting for the timing computer on 127.0.0.1:4001"
                            << "connected from PEER";
    QTest::newRow("connect") << Role::Connect << "TCP to 127.0.0.1:4001"
                             << "connecting to 127.0.0.1:4001"
                             << "connected to 127.0.0.1:4001";
}

void TestNetworkLine::texts()
{
    QFETCH(Role, role);
    QFETCH(QString, description);
    QFETCH(QString, waiting);
    QFETCH(QString, connected);

    Fixture fixture(lineOptions(role));
    QCOMPARE(fixture.line->description(), description);
    QTRY_VERIFY(!fixture.states->isEmpty());
    // The first state reported is closed, carrying the waiting text.
    QCOMPARE(fixture.states->first().at(0).toBool(), false);
    QCOMPARE(fixture.states->first().at(1).toString(), waiting);
    QTcpSocket *peer = fixture.nextPeer();
    QVERIFY(peer);
    QTRY_COMPARE(fixture.states->last().at(0).toBool(), true);
    // The test end's port is picked by the system, so PEER is filled in only once the socket
    // exists.
    connected.replace(QStringLiteral("PEER"),
                      QStringLiteral("127.0.0.1:%1").arg(peer->localPort()));
    QCOMPARE(fixture.lastDetail(), connected);
}

void TestNetworkLine::cutPacketNotJoined_data()
{
    QTest::addColumn<Role>("role");
    QTest::newRow("listen") << Role::Listen;
    QTest::newRow("connect") << Role::Connect;
}

void TestNetworkLine::cutPacketNotJoined()
{
    QFETCH(Role, role);

    Fixture fixture(lineOptions(role));
    QTcpSocket *first = fixture.nextPeer();
    QVERIFY(first);
    // connectionNumber counts the connections the line has taken over its life: 1 here and 2 after
    // the second peer.
    QCOMPARE(fixture.line->connectionNumber(), quint64(1));
    // SOH and the first two bytes of a request, without EOT.
    write(first, {QByteArray("\x01WH")});
    first->disconnectFromHost();
    QTRY_VERIFY(!fixture.line->isOpen());
    QVERIFY2(fixture.lastDetail().contains(QLatin1String("the peer closed the connection")),
             qPrintable(fixture.lastDetail()));
    QTRY_COMPARE(told(QStringLiteral("a packet cut off when the connection ended")), 1);

    // The rest of the cut packet, on the next connection, is noise before the next request.
    QTcpSocket *second = fixture.nextPeer();
    QVERIFY(second);
    QCOMPARE(fixture.line->connectionNumber(), quint64(2));
    // Had the framer kept the cut bytes, the leading bytes here would end them as a packet; only
    // the ping may come out.
    write(second, {QByteArray("M\x02\x04") + kPing});
    QTRY_COMPARE(fixture.received(), QByteArrayList{kPing});
}

// A Listen line with no allow list: a second connection from the same address takes the line, and
// the line closes the first socket.
void TestNetworkLine::newPeerReplacesOpenOne()
{
    Fixture fixture(lineOptions(Role::Listen));
    QTcpSocket *old = fixture.nextPeer();
    QVERIFY(old);
    const QString oldName = QStringLiteral("127.0.0.1:%1").arg(old->localPort());
    QTcpSocket *fresh = fixture.nextPeer();
    QVERIFY(fresh);
    QTRY_COMPARE(old->state(), QAbstractSocket::UnconnectedState);
    const QString freshName = QStringLiteral("127.0.0.1:%1").arg(fresh->localPort());
    QCOMPARE(fixture.line->peer(), freshName);
    QCOMPARE(fixture.lastDetail(),
             QStringLiteral("connected from %1 (in place of %2)").arg(freshName, oldName));
    // The drop is logged once, naming the old peer's address and port.
    QCOMPARE(told(QStringLiteral("dropped the connection from ") + oldName), 1);

    write(fresh, {kWhoAreYou});
    QTRY_COMPARE(fixture.received(), QByteArrayList{kWhoAreYou});
    fixture.line->sendPacket(kWhoIAm);
    QCOMPARE(readPackets(fresh, 1), kWhoIAm);
}

void TestNetworkLine::allow_data()
{
    QTest::addColumn<QString>("listenOn");
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("accepted");

    const QStringList loopback{QStringLiteral("127.0.0.1")};
    // listenOn is the line's host; on :: an IPv4 peer arrives as a mapped address and must still
    // match the IPv4 entry.
    QTest::newRow("the allowed peer") << "127.0.0.1" << loopback << "127.0.0.1" << true;
    QTest::newRow("a peer from another address") << "127.0.0.1" << loopback << "127.0.0.2" << false;
    QTest::newRow("dual stack: the allowed IPv4 peer arrives mapped")
        << "::" << loopback << "127.0.0.1" << true;
    QTest::newRow("dual stack: another IPv4 peer") << "::" << loopback << "127.0.0.2" << false;
    QTest::newRow("dual stack: an allowed IPv6 peer")
        << "::" << QStringList{QStringLiteral("::1")} << "::1" << true;
    QTest::newRow("one of two allowed")
        << "0.0.0.0" << QStringList{QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.2")}
        << "127.0.0.2" << true;
}

void TestNetworkLine::allow()
{
    QFETCH(QString, listenOn);
    QFETCH(QStringList, allowed);
    QFETCH(QString, from);
    QFETCH(bool, accepted);

    NetworkLineOptions options = lineOptions(Role::Listen, listenOn);
    for (const QString &address : std::as_const(allowed))
        options.allowedPeers << QHostAddress(address);
    Fixture fixture(options);
    QTcpSocket *peer = fixture.connectFrom(QHostAddress(from));
    QVERIFY(peer);
    // The expected text uses the plain source address, so the line must name a mapped peer in IPv4
    // form.
    const QString name = addressText(QHostAddress(from), peer->localPort());
    if (accepted) {
        QTRY_VERIFY(fixture.line->isOpen());
        QCOMPARE(fixture.line->peer(), name);
        write(peer, {kWhoAreYou});
        QTRY_COMPARE(fixture.received(), QByteArrayList{kWhoAreYou});
        return;
    }
    // Closed at once, and said so with the peer's address.
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(told(QStringLiteral("refused a connection from ") + name), 1);
    QVERIFY(!fixture.line->isOpen());
    // A refused peer is never counted as a connection.
    QCOMPARE(fixture.line->connectionNumber(), quint64(0));
}

// With an allow list, a refused stranger leaves the allowed peer that already holds the line
// connected and served.
void TestNetworkLine::refusedPeerLeavesCurrentOne()
{
    NetworkLineOptions options = lineOptions(Role::Listen);
    options.allowedPeers << QHostAddress(QStringLiteral("127.0.0.1"));
    Fixture fixture(options);
    QTcpSocket *timing = fixture.nextPeer();
    QVERIFY(timing);
    QTcpSocket *stranger = fixture.connectFrom(QHostAddress(QStringLiteral("127.0.0.2")));
    QVERIFY(stranger);
    QTRY_COMPARE(stranger->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(timing->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(fixture.line->connectionNumber(), quint64(1));
    write(timing, {kWhoAreYou});
    QTRY_COMPARE(fixture.received(), QByteArrayList{kWhoAreYou});
}

void TestNetworkLine::livePeerKeepsTheLine_data()
{
    QTest::addColumn<QString>("secondFrom");
    // These two flags set what the first peer has done by the time the second one arrives.
    QTest::addColumn<bool>("firstSpeaks"); // sends a packet before the second connects
    QTest::addColumn<bool>("firstCloses"); // ends its connection before the second connects
    QTest::addColumn<bool>("secondTakesOver");

    QTest::newRow("another address while the first is alive is refused")
        << "127.0.0.2" << true << false << false;
    QTest::newRow("another address while the first has said nothing yet is refused")
        << "127.0.0.2" << false << false << false;
    // The same address replaces the first even while it is still connected.
    QTest::newRow("the same address again replaces the first (a rebooted timing computer)")
        << "127.0.0.1" << true << false << true;
    QTest::newRow("another address after the first's connection ended takes over")
        << "127.0.0.2" << true << true << true;
}

// With no allow list, a peer from another address is refused while the first is connected, even if
// the first has sent nothing. Only the first's own address, or a first that has closed, gives way.
void TestNetworkLine::livePeerKeepsTheLine()
{
    QFETCH(QString, secondFrom);
    QFETCH(bool, firstSpeaks);
    QFETCH(bool, firstCloses);
    QFETCH(bool, secondTakesOver);

    NetworkLineOptions options = lineOptions(Role::Listen, QStringLiteral("0.0.0.0"));
    Fixture fixture(options);
    QTcpSocket *first = fixture.nextPeer(QHostAddress(QStringLiteral("127.0.0.1")));
    QVERIFY(first);
    const QString firstName = QStringLiteral("127.0.0.1:%1").arg(first->localPort());
    if (firstSpeaks) {
        write(first, {kWhoAreYou});
        // Waiting for the packet makes sure the first has spoken before the second arrives.
        QTRY_COMPARE(fixture.received().size(), 1);
    }
    if (firstCloses) {
        first->disconnectFromHost();
        // Waiting here makes sure the line has seen the close before the second connects.
        QTRY_VERIFY(!fixture.line->isOpen());
    }

    QTcpSocket *second = fixture.connectFrom(QHostAddress(secondFrom));
    QVERIFY(second);
    const QString secondName = addressText(QHostAddress(secondFrom), second->localPort());
    if (secondTakesOver) {
        QTRY_COMPARE(fixture.line->peer(), secondName);
        QCOMPARE(fixture.line->connectionNumber(), quint64(2));
        if (!firstCloses) {
            QTRY_COMPARE(first->state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(told(QStringLiteral("dropped the connection from ") + firstName), 1);
        }
        write(second, {kPing});
        // The first's request stays in the list, so the count is 2 when it spoke and 1 otherwise.
        QTRY_COMPARE(fixture.received().size(), firstSpeaks ? 2 : 1);
        QCOMPARE(fixture.received().last(), kPing);
        fixture.line->sendPacket(kPingReply);
        QCOMPARE(readPackets(second, 1), kPingReply);
        return;
    }

    // Turned away at once and logged with both addresses; the timing computer is still answered.
    QTRY_COMPARE(second->state(), QAbstractSocket::UnconnectedState);
    // The refusal names both the newcomer and the peer that holds the line.
    QCOMPARE(told(QStringLiteral("refused a connection from %1: the timing computer at %2")
                      .arg(secondName, firstName)),
             1);
    QCOMPARE(fixture.line->peer(), firstName);
    QCOMPARE(fixture.line->connectionNumber(), quint64(1));
    QCOMPARE(first->state(), QAbstractSocket::ConnectedState);
    write(first, {kPing});
    QTRY_COMPARE(fixture.received().size(), firstSpeaks ? 2 : 1);
    fixture.line->sendPacket(kPingReply);
    QCOMPARE(readPackets(first, 1), kPingReply);
}

// Six knocks from two addresses give exactly two log lines, and the line keeps connection 1
// throughout.
void TestNetworkLine::refusalsLoggedOncePerAddress()
{
    NetworkLineOptions options = lineOptions(Role::Listen, QStringLiteral("0.0.0.0"));
    Fixture fixture(options);
    QTcpSocket *timing = fixture.nextPeer(QHostAddress(QStringLiteral("127.0.0.1")));
    QVERIFY(timing);
    // A scanner knocking again and again, and a second one: each address is named once.
    const QStringList knockers{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.2"),
                               QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"),
                               QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")};
    for (const QString &from : knockers) {
        QTcpSocket *knock = fixture.connectFrom(QHostAddress(from));
        QVERIFY(knock);
        // Waiting for each close keeps the knocks one after another, so each is a refusal of its
        // own.
        QTRY_COMPARE(knock->state(), QAbstractSocket::UnconnectedState);
    }
    QCOMPARE(told(QStringLiteral("refused a connection from 127.0.0.2:")), 1);
    QCOMPARE(told(QStringLiteral("refused a connection from 127.0.0.3:")), 1);
    QCOMPARE(told(QStringLiteral("refused a connection from")), 2);
    QCOMPARE(fixture.line->connectionNumber(), quint64(1));
    QCOMPARE(timing->state(), QAbstractSocket::ConnectedState);
}

void TestNetworkLine::peerThatComesLater()
{
    Fixture fixture(lineOptions(Role::Connect), false);
    // Two states: connecting, then the failure with the first 50 ms pause.
    QTRY_COMPARE(fixture.states->size(), 2);
    QCOMPARE(fixture.lastDetail(), QStringLiteral("cannot reach 127.0.0.1:4001 (Connection "
                                                  "refused); retrying in 0.05 s"));
    // Several attempts at pauses of 50 to 200 ms fail alike: told once.
    QTest::qWait(700);
    // Later failures add no state and no log line, though the line keeps retrying meanwhile.
    QCOMPARE(fixture.states->size(), 2);
    QCOMPARE(told(QStringLiteral("cannot connect to 127.0.0.1:4001")), 1);

    // The next retry, due within 200 ms, finds the server.
    QVERIFY(fixture.listen());
    QTcpSocket *peer = fixture.nextPeer();
    QVERIFY(peer);
    QTRY_VERIFY(fixture.line->isOpen());
    QCOMPARE(fixture.lastDetail(), QStringLiteral("connected to 127.0.0.1:4001"));
    write(peer, {kWhoAreYou});
    QTRY_COMPARE(fixture.received(), QByteArrayList{kWhoAreYou});
}

void TestNetworkLine::addressTakenThenFree()
{
    QTcpServer occupant;
    // The occupant holds the port first, so the line's listen fails.
    QVERIFY(occupant.listen(QHostAddress::LocalHost, kPort));
    Fixture fixture(lineOptions(Role::Listen));
    auto *line = static_cast<TcpListenLine *>(fixture.line.get());
    QTRY_VERIFY(!fixture.states->isEmpty());
    QVERIFY2(fixture.lastDetail().startsWith(QLatin1String("cannot listen on 127.0.0.1:4001")),
             qPrintable(fixture.lastDetail()));
    // The line keeps retrying at 50 to 200 ms pauses without success, and only the first failure
    // reaches the log.
    QTest::qWait(500);
    QVERIFY(!line->isListening());
    QCOMPARE(told(QStringLiteral("cannot listen on 127.0.0.1:4001")), 1);

    occupant.close();
    // A retry after the port is freed binds it, and the waiting text replaces the failure.
    QTRY_VERIFY(line->isListening());
    QCOMPARE(fixture.lastDetail(),
             QStringLiteral("waiting for the timing computer on 127.0.0.1:4001"));
    QVERIFY(fixture.nextPeer());
}

void TestNetworkLine::peerThatNeverReads()
{
    Fixture fixture(lineOptions(Role::Listen));
    QTRY_VERIFY(static_cast<TcpListenLine *>(fixture.line.get())->isListening());

    // A peer with a small receive window that never reads.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    // A 4096-byte receive buffer with no reads fills the kernel buffers soon, so the replies pile
    // up inside the line.
    const int window = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
    QTRY_VERIFY(fixture.line->isOpen());
    // The raw socket bypasses nextPeer, so the count is set by hand; the later nextPeer then waits
    // for connection 2.
    fixture.peersTaken = 1;

    const QByteArray reply = '\x01' + QByteArray(8 * 1024, 'r') + '\x04';
    qint64 queued = 0;
    // Sends 8 KiB replies until the line drops the peer, and stops at 64 MiB queued so that the
    // loop ends even if it never does. processEvents lets the socket write and the line react.
    while (fixture.line->isOpen() && queued < 64 * 1024 * 1024) {
        fixture.line->sendPacket(reply);
        queued += reply.size();
        QCoreApplication::processEvents();
    }
    ::close(fd);
    QVERIFY2(!fixture.line->isOpen(), "the line kept a peer that read nothing");
    QVERIFY2(fixture.lastDetail().contains(QLatin1String("bytes of replies unread")),
             qPrintable(fixture.lastDetail()));

    // The next peer is served.
    QTcpSocket *next = fixture.nextPeer();
    QVERIFY(next);
    fixture.line->sendPacket(kWhoIAm);
    QCOMPARE(readPackets(next, 1), kWhoIAm);
}

void TestNetworkLine::socketOptions_data()
{
    // The same listen and connect rows as cutPacketNotJoined.
    cutPacketNotJoined_data();
}

void TestNetworkLine::socketOptions()
{
    QFETCH(Role, role);

    Fixture fixture(lineOptions(role));
    QVERIFY(fixture.nextPeer());
    QTcpSocket *own = nullptr;
    const QList<QTcpSocket *> sockets = fixture.line->findChildren<QTcpSocket *>();
    // Picks the child socket that is connected, the last one if several are.
    for (QTcpSocket *socket : sockets)
        own = socket->state() == QAbstractSocket::ConnectedState ? socket : own;
    QVERIFY(own);
    const int fd = int(own->socketDescriptor());
    const KeepAliveTimes times;
    // Keepalive values come from a default KeepAliveTimes, so the test follows any change made
    // there.
    QCOMPARE(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), int(times.idle.count()));
    QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), int(times.interval.count()));
    QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), times.probes);
    // On Linux, TCP_USER_TIMEOUT of 60000 ms ends the connection once sent data stays
    // unacknowledged for a minute.
    QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 60000);
    // TCP_NODELAY 1 turns off Nagle's delay, so short replies are sent at once.
    QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
}

QTEST_GUILESS_MAIN(TestNetworkLine)
#include "tst_networkline.moc"
