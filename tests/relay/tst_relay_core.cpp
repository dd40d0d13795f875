// The relay's pure core, from tables: checksum, packet filter, choice of interfaces, command line
// and message text.

#include "checksum.h"
#include "command_line.h"
#include "error_message.h"
#include "packet_filter.h"
#include "relay_targets.h"

#include <QHostAddress>
#include <QTest>

using namespace echoferry;

namespace {

quint32 ipv4(const char *text)
{
    return QHostAddress(QLatin1String(text)).toIPv4Address();
}

// Each int is narrowed to one byte, and the list order is the byte order.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(static_cast<char>(v));
    return result;
}

// A discovery request as the Linux kernel sent it through a tun device, checksum computed by the
// kernel itself: 192.168.77.10:1218 -> 255.255.255.255:1217, payload "KVQUILLOTEK;12345678;".
const QByteArray capturedPacket = bytes({
    0x45, 0x00, 0x00, 0x31, 0x6e, 0x5d, 0x40, 0x00, 0x40, 0x11, 0xbe, 0xac, 0xc0,
    0xa8, 0x4d, 0x0a, 0xff, 0xff, 0xff, 0xff, 0x04, 0xc2, 0x04, 0xc1, 0x00, 0x1d,
    0x0a, 0xe2, 0x4b, 0x56, 0x51, 0x55, 0x49, 0x4c, 0x4c, 0x4f, 0x54, 0x45, 0x4b,
    0x3b, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x3b,
});
// The UDP datagram without the 20-byte IPv4 header in front of it; packetFilter expects the same
// offset 20 for capturedPacket.
const QByteArray capturedDatagram = capturedPacket.mid(20);

QByteArray udpDatagram(int sourcePort, int destinationPort, const QByteArray &payload,
                       int checksum = 0)
{
    // Source port, destination port, length and checksum, each two bytes with the high byte first.
    // For payload "abc" the length is 8 + 3 = 11, written as 0x00 0x0B, and the default checksum 0
    // leaves the field empty.
    const int length = 8 + int(payload.size());
    return bytes({sourcePort >> 8, sourcePort & 0xFF, destinationPort >> 8, destinationPort & 0xFF,
                  length >> 8, length & 0xFF, checksum >> 8, checksum & 0xFF}) +
           payload;
}

// An IPv4 header without checksum (nobody on the receive side of the relay reads it) in front
// of the datagram; `options` adds 4-byte option words.
QByteArray ipv4Packet(const char *source, const char *destination, const QByteArray &datagram,
                      int protocol = 17, int fragment = 0x4000, int options = 0)
{
    // IHL counts 4-byte words: two option words give 20 + 8 = 28 bytes, written as 0x40 | 7 =
    // 0x47, so the datagram starts at offset 28, as the "header with options" row expects.
    const int headerSize = 20 + 4 * options;
    const int total = headerSize + int(datagram.size());
    const quint32 src = ipv4(source);
    const quint32 dst = ipv4(destination);
    // Fragment 0x4000 sets only the don't-fragment flag, 0x2000 is the more-fragments flag and a
    // low value such as 0x00B9 is a fragment offset. TTL is 64, protocol 17 is UDP, and
    // identification 0x1234 is a filler.
    QByteArray header = bytes({0x40 | headerSize / 4,
                               0,
                               total >> 8 & 0xFF,
                               total & 0xFF,
                               0x12,
                               0x34,
                               fragment >> 8,
                               fragment & 0xFF,
                               64,
                               protocol,
                               0,
                               0,
                               int(src >> 24),
                               int(src >> 16 & 0xFF),
                               int(src >> 8 & 0xFF),
                               int(src & 0xFF),
                               int(dst >> 24),
                               int(dst >> 16 & 0xFF),
                               int(dst >> 8 & 0xFF),
                               int(dst & 0xFF)});
    header.append(QByteArray(4 * options, char(0x01))); // NOP options
    return header + datagram;
}

// "eth1 10.0.0.1 up broadcast": one interface address per entry.
std::vector<InterfaceAddress> interfaces(const QStringList &table)
{
    // Each row is split on single spaces into a name, a dotted address and then flag words in any
    // order; a flag missing from the row stays false.
    std::vector<InterfaceAddress> list;
    for (const QString &row : table) {
        const QStringList f = row.split(QLatin1Char(' '));
        InterfaceAddress entry;
        entry.name = f.at(0).toStdString();
        entry.address = QHostAddress(f.at(1)).toIPv4Address();
        entry.up = f.contains(QLatin1String("up"));
        entry.broadcast = f.contains(QLatin1String("broadcast"));
        entry.loopback = f.contains(QLatin1String("loopback"));
        list.push_back(entry);
    }
    return list;
}

} // namespace

class RelayCoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checksum_data();
    void checksum();
    void checksumIsStoredInNetworkOrder();
    void packetFilter_data();
    void packetFilter();
    void sentByThisMachine_data();
    void sentByThisMachine();
    void relayInterfaces_data();
    void relayInterfaces();
    void relayAddressesFromRoutes_data();
    void relayAddressesFromRoutes();
    void commandLine_data();
    void commandLine();
    void errorMessage_data();
    void errorMessage();
};

void RelayCoreTest::checksum_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("expected");

    // The expected value is the one the kernel stored in the capture, so the function is checked
    // against real traffic.
    QTest::newRow("captured discovery request (odd length)")
        << capturedDatagram << QStringLiteral("192.168.77.10") << 0x0AE2;
    // Bytes 6 and 7 are the UDP checksum field. Filling them with other values keeps the result at
    // 0x0AE2, so the field counts as zero in the sum.
    QByteArray stale = capturedDatagram;
    stale[6] = char(0x55);
    stale[7] = char(0xAA);
    QTest::newRow("stale checksum field is not summed")
        << stale << QStringLiteral("192.168.77.10") << 0x0AE2;
    // An odd length is summed as if one zero byte followed it; udpDatagram leaves the checksum
    // field at 0 here.
    QTest::newRow("three-byte payload padded with a zero byte")
        << udpDatagram(1218, 1217, "abc") << QStringLiteral("10.201.1.1") << 0x2629;
    // Only the source changes. Moving the third octet from 1 to 3 adds 0x0200 to the pseudo-header
    // sum, and the ones' complement result drops by the same amount: 0x2629 - 0x0200 = 0x2429.
    QTest::newRow("same datagram from another interface's address")
        << udpDatagram(1218, 1217, "abc") << QStringLiteral("10.201.3.1") << 0x2429;
    // A checksum that computes to 0 is sent as 0xFFFF, since 0 in the UDP checksum field means
    // that no checksum was sent.
    QTest::newRow("sum that comes out 0 is sent as 0xFFFF")
        << udpDatagram(1218, 1217, bytes({0xE9, 0x8D})) << QStringLiteral("10.201.2.1") << 0xFFFF;
}

void RelayCoreTest::checksum()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, source);
    QFETCH(int, expected);

    const auto *data = reinterpret_cast<const std::uint8_t *>(datagram.constData());
    QCOMPARE(int(udpChecksum(data, std::size_t(datagram.size()),
                             QHostAddress(source).toIPv4Address(), 0xFFFFFFFFu)),
             expected);
}

void RelayCoreTest::checksumIsStoredInNetworkOrder()
{
    // The field is cleared first, so the expected bytes can only come from storeUdpChecksum. The
    // match shows the value lands in bytes 6 and 7 with the high byte first, and that nothing else
    // changes.
    QByteArray datagram = capturedDatagram;
    datagram[6] = 0;
    datagram[7] = 0;
    storeUdpChecksum(reinterpret_cast<std::uint8_t *>(datagram.data()),
                     std::size_t(datagram.size()), ipv4("192.168.77.10"), 0xFFFFFFFFu);
    QCOMPARE(datagram, capturedDatagram);
}

void RelayCoreTest::packetFilter_data()
{
    // source and offset are read only for relayable rows; rejected rows carry an empty string and
    // 0.
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("relayable");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("offset");

    const QByteArray request = udpDatagram(1218, 1217, "KVQUILLOTEK;12345678;");
    const char *host = "10.201.1.1";
    const char *all = "255.255.255.255";
    const QString hostText = QString::fromLatin1(host);

    QTest::newRow("captured discovery request")
        << capturedPacket << true << QStringLiteral("192.168.77.10") << 20;
    QTest::newRow("header with options")
        << ipv4Packet(host, all, request, 17, 0x4000, 2) << true << hostText << 28;
    // 20 + 8 = 28 bytes is accepted, so a datagram with an empty payload still qualifies.
    QTest::newRow("empty payload, 28 bytes")
        << ipv4Packet(host, all, udpDatagram(1218, 1217, {})) << true << hostText << 20;
    // The 9028-byte packet is accepted whole, with offset 20 and a datagram length of 9008.
    QTest::newRow("9000-byte payload, beyond a 4096-byte buffer")
        << ipv4Packet(host, all, udpDatagram(1218, 1217, QByteArray(9000, 'x'))) << true << hostText
        << 20;
    // 27 bytes, one short of the 20 + 8 the two headers need, is refused.
    QTest::newRow("27 bytes, shorter than the two headers")
        << capturedPacket.left(27) << false << QString() << 0;
    QTest::newRow("subnet broadcast")
        << ipv4Packet(host, "10.201.1.255", request) << false << QString() << 0;
    QTest::newRow("unicast") << ipv4Packet(host, "10.201.1.2", request) << false << QString() << 0;
    QTest::newRow("not UDP") << ipv4Packet(host, all, request, 6) << false << QString() << 0;
    QByteArray version6 = capturedPacket;
    // 0x65 puts version 6 in the high nibble and keeps IHL 5.
    version6[0] = char(0x65);
    QTest::newRow("not IPv4") << version6 << false << QString() << 0;
    QByteArray shortHeader = capturedPacket;
    // 0x44 keeps version 4 but gives IHL 4, a 16-byte header.
    shortHeader[0] = char(0x44);
    QTest::newRow("header length below 20") << shortHeader << false << QString() << 0;
    // Every fragment is refused: the first one by its more-fragments flag, and later ones by their
    // nonzero offset.
    QTest::newRow("first fragment")
        << ipv4Packet(host, all, request, 17, 0x2000) << false << QString() << 0;
    QTest::newRow("later fragment")
        << ipv4Packet(host, all, request, 17, 0x00B9) << false << QString() << 0;
    // Dropping the last byte leaves the UDP length field one larger than the bytes present.
    QTest::newRow("UDP length longer than the packet")
        << capturedPacket.left(capturedPacket.size() - 1) << false << QString() << 0;
}

void RelayCoreTest::packetFilter()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, relayable);
    QFETCH(QString, source);
    QFETCH(int, offset);

    const std::optional<BroadcastDatagram> datagram = limitedBroadcastDatagram(
        reinterpret_cast<const std::uint8_t *>(packet.constData()), std::size_t(packet.size()));
    QCOMPARE(datagram.has_value(), relayable);
    if (!relayable)
        return;
    QCOMPARE(QHostAddress(datagram->source).toString(), source);
    QCOMPARE(int(datagram->offset), offset);
    // The datagram runs to the end of the packet, so its length is the packet size minus the
    // header offset.
    QCOMPARE(int(datagram->length), int(packet.size()) - offset);
}

void RelayCoreTest::sentByThisMachine_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("routingSource");
    QTest::addColumn<bool>("relayed");

    // Only this row is true: the source equals routingSource and is not 0.0.0.0.
    QTest::newRow("local program, default interface")
        << QStringLiteral("10.201.1.1") << QStringLiteral("10.201.1.1") << true;
    QTest::newRow("another host") << QStringLiteral("10.201.1.7") << QStringLiteral("10.201.1.1")
                                  << false;
    QTest::newRow("relay's own copy on another interface")
        << QStringLiteral("10.201.2.1") << QStringLiteral("10.201.1.1") << false;
    QTest::newRow("no route, DHCP client from 0.0.0.0")
        << QStringLiteral("0.0.0.0") << QStringLiteral("0.0.0.0") << false;
    QTest::newRow("no route, another host")
        << QStringLiteral("10.201.1.7") << QStringLiteral("0.0.0.0") << false;
}

void RelayCoreTest::sentByThisMachine()
{
    QFETCH(QString, source);
    QFETCH(QString, routingSource);
    QFETCH(bool, relayed);
    QCOMPARE(echoferry::sentByThisMachine(QHostAddress(source).toIPv4Address(),
                                          QHostAddress(routingSource).toIPv4Address()),
             relayed);
}

void RelayCoreTest::relayInterfaces_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("expected"); // "name address"

    // Rows use the format that interfaces() parses; expected entries are "name address" in output
    // order.
    const QString lo = QStringLiteral("lo 127.0.0.1 up loopback");
    const QString eth0 = QStringLiteral("eth0 10.201.1.1 up broadcast");
    const QString eth1 = QStringLiteral("eth1 10.201.2.1 up broadcast");
    const QString eth2 = QStringLiteral("eth2 10.201.3.1 up broadcast");

    QTest::newRow("three networks, original on the first")
        << QStringList{lo, eth0, eth1, eth2} << QStringLiteral("10.201.1.1")
        << QStringList{QStringLiteral("eth1 10.201.2.1"), QStringLiteral("eth2 10.201.3.1")};
    QTest::newRow("single interface")
        << QStringList{lo, eth0} << QStringLiteral("10.201.1.1") << QStringList{};
    // eth1 lacks up and tun0 lacks broadcast. lo2 has up and broadcast without the loopback flag,
    // yet it still gets nothing, and eth0 holds the source.
    QTest::newRow("down, loopback and point-to-point interfaces get nothing")
        << QStringList{lo, eth0, QStringLiteral("eth1 10.201.2.1 broadcast"),
                       QStringLiteral("tun0 10.8.0.2 up"),
                       QStringLiteral("lo2 127.0.0.2 up broadcast")}
        << QStringLiteral("10.201.1.1") << QStringList{};
    // eth1 gets one copy, from the address listed first.
    QTest::newRow("two addresses on one interface, one copy from the first")
        << QStringList{eth0, eth1, QStringLiteral("eth1 10.201.9.1 up broadcast")}
        << QStringLiteral("10.201.1.1") << QStringList{QStringLiteral("eth1 10.201.2.1")};
    // With the source on eth0's second address, all of eth0 is still left out.
    QTest::newRow("original from the second address of an interface")
        << QStringList{eth0, QStringLiteral("eth0 10.201.8.1 up broadcast"), eth1}
        << QStringLiteral("10.201.8.1") << QStringList{QStringLiteral("eth1 10.201.2.1")};
}

void RelayCoreTest::relayInterfaces()
{
    QFETCH(QStringList, addresses);
    QFETCH(QString, source);
    QFETCH(QStringList, expected);

    QStringList chosen;
    // Each chosen entry becomes "name address", so both order and count are compared.
    for (const InterfaceAddress &entry :
         echoferry::relayInterfaces(interfaces(addresses), QHostAddress(source).toIPv4Address()))
        chosen << QString::fromStdString(entry.name) + QLatin1Char(' ') +
                      QHostAddress(entry.address).toString();
    QCOMPARE(chosen, expected);
}

void RelayCoreTest::relayAddressesFromRoutes_data()
{
    QTest::addColumn<QStringList>("routes"); // "destination mask next-hop type"
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("expected");

    const QString bcast = QStringLiteral("255.255.255.255 255.255.255.255 ");
    QTest::newRow("direct broadcast routes in table order")
        << QStringList{bcast + QStringLiteral("10.201.3.1 3"),
                       bcast + QStringLiteral("127.0.0.1 3"),
                       bcast + QStringLiteral("10.201.1.1 3"),
                       bcast + QStringLiteral("10.201.2.1 3")}
        << QStringLiteral("10.201.1.1")
        << QStringList{QStringLiteral("10.201.3.1"), QStringLiteral("10.201.2.1")};
    // None of these count: the default route, a subnet-broadcast destination, a mask that is not
    // all ones, and type 4 instead of 3.
    QTest::newRow("other routes do not count")
        << QStringList{QStringLiteral("0.0.0.0 0.0.0.0 10.201.1.254 4"),
                       QStringLiteral("10.201.2.255 255.255.255.255 10.201.2.1 3"),
                       QStringLiteral("255.255.255.255 255.255.255.0 10.201.2.1 3"),
                       bcast + QStringLiteral("10.201.3.1 4")}
        << QStringLiteral("10.201.1.1") << QStringList{};
    QTest::newRow("repeated and unspecified next hops")
        << QStringList{bcast + QStringLiteral("10.201.2.1 3"),
                       bcast + QStringLiteral("10.201.2.1 3"), bcast + QStringLiteral("0.0.0.0 3")}
        << QStringLiteral("10.201.1.1") << QStringList{QStringLiteral("10.201.2.1")};
}

void RelayCoreTest::relayAddressesFromRoutes()
{
    QFETCH(QStringList, routes);
    QFETCH(QString, source);
    QFETCH(QStringList, expected);

    std::vector<ForwardRoute> table;
    for (const QString &row : routes) {
        const QStringList f = row.split(QLatin1Char(' '));
        // Fields go in column order: destination, mask, next hop, then the type number.
        table.push_back({QHostAddress(f.at(0)).toIPv4Address(),
                         QHostAddress(f.at(1)).toIPv4Address(),
                         QHostAddress(f.at(2)).toIPv4Address(), f.at(3).toULong()});
    }
    QStringList chosen;
    for (std::uint32_t address :
         echoferry::relayAddressesFromRoutes(table, QHostAddress(source).toIPv4Address()))
        chosen << QHostAddress(address).toString();
    QCOMPARE(chosen, expected);
}

void RelayCoreTest::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("runs");

    // The first argument must equal run in any letter case; later arguments are ignored. Prefixes,
    // longer words and empty strings are refused.
    QTest::newRow("none") << QStringList{} << false;
    QTest::newRow("start") << QStringList{QStringLiteral("start")} << false;
    QTest::newRow("run") << QStringList{QStringLiteral("run")} << true;
    QTest::newRow("Run") << QStringList{QStringLiteral("Run")} << true;
    QTest::newRow("RUN with more arguments")
        << QStringList{QStringLiteral("RUN"), QStringLiteral("now")} << true;
    QTest::newRow("running") << QStringList{QStringLiteral("running")} << false;
    QTest::newRow("ru") << QStringList{QStringLiteral("ru")} << false;
    QTest::newRow("empty") << QStringList{QString()} << false;
}

void RelayCoreTest::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, runs);

    // argv[0] is the program name, so argc is storage.size(), one more than the arguments, and a
    // trailing nullptr ends argv. storage owns the bytes argv points into and lives until the call
    // returns.
    std::vector<QByteArray> storage{QByteArrayLiteral("echoferry")};
    for (const QString &argument : arguments)
        storage.push_back(argument.toLatin1());
    std::vector<const char *> argv;
    for (const QByteArray &argument : storage)
        argv.push_back(argument.constData());
    argv.push_back(nullptr);
    QCOMPARE(isRunCommand(int(storage.size()), argv.data()), runs);
}

void RelayCoreTest::errorMessage_data()
{
    QTest::addColumn<bool>("fatal");
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("systemText");
    QTest::addColumn<QByteArray>("message");

    // The message has "fatal error: " or "error: ", the operation, "failed with error code", the
    // number, and then the system text with its own line end kept.
    QTest::newRow("fatal") << true << QByteArray("bind") << 13 << QByteArray("Permission denied\n")
                           << QByteArray("fatal error: bind failed with error code 13: "
                                         "Permission denied\n");
    QTest::newRow("not fatal, Windows line end")
        << false << QByteArray("WSASendTo") << 10051 << QByteArray("Network unreachable.\r\n")
        << QByteArray("error: WSASendTo failed with error code 10051: Network unreachable.\r\n");
    QTest::newRow("receive") << true << QByteArray("WSARecv") << 10050
                             << QByteArray("Network is down.\r\n")
                             << QByteArray("fatal error: WSARecv failed with error code 10050: "
                                           "Network is down.\r\n");
    // The forwarding table's failure reads as a plain error, though it ends the relay.
    QTest::newRow("forwarding table")
        << false << QByteArray("GetIpForwardTable") << 8 << QByteArray("Not enough memory.\r\n")
        << QByteArray("error: GetIpForwardTable failed with error code 8: "
                      "Not enough memory.\r\n");
    // Without system text, a fixed placeholder is used and the line ends in a plain \n.
    QTest::newRow("no system text")
        << true << QByteArray("WSAStartup") << 10091 << QByteArray()
        << QByteArray("fatal error: WSAStartup failed with error code 10091: "
                      "(cannot format error message)\n");
    // A negative code is printed with its sign.
    QTest::newRow("negative code")
        << false << QByteArray("bind") << -1 << QByteArray()
        << QByteArray("error: bind failed with error code -1: (cannot format error message)\n");
}

void RelayCoreTest::errorMessage()
{
    QFETCH(bool, fatal);
    QFETCH(QByteArray, operation);
    QFETCH(int, code);
    QFETCH(QByteArray, systemText);
    QFETCH(QByteArray, message);

    const std::string_view op(operation.constData(), std::size_t(operation.size()));
    const std::string narrow(systemText.constData(), std::size_t(systemText.size()));
    QCOMPARE(formatErrorMessage<char>(fatal, op, code, narrow),
             std::string(message.constData(), std::size_t(message.size())));
    // Windows writes the same text in wide characters.
    const std::wstring wide(systemText.begin(), systemText.end());
    // The wide strings come from widening each byte, which keeps the expected text the same
    // because every row is ASCII.
    QCOMPARE(formatErrorMessage<wchar_t>(fatal, op, code, wide),
             std::wstring(message.begin(), message.end()));
}

QTEST_GUILESS_MAIN(RelayCoreTest)
#include "tst_relay_core.moc"
