// The relay on Linux: raw IPv4 sockets, the kernel's own route choice and the interface list.

#include "checksum.h"
#include "error_message.h"
#include "ipv4.h"
#include "packet_filter.h"
#include "relay.h"
#include "relay_targets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace echoferry {

void reportError(bool fatal, const char *operation, int code)
{
    // strerror() gives no line end, unlike the Windows message table, so one is added here.
    const std::string text = std::string(std::strerror(code)) + "\n";
    std::fputs(formatErrorMessage<char>(fatal, operation, code, text).c_str(), stderr);
}

namespace {

// Closes a socket or other descriptor when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int fd() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

sockaddr_in socketAddress(std::uint32_t address, std::uint16_t port = 0)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

bool setIntOption(int fd, int level, int option, int value)
{
    return ::setsockopt(fd, level, option, &value, sizeof value) == 0;
}

// The address the kernel itself would send a datagram to 255.255.255.255 from. Connecting a UDP
// socket runs the same route lookup as a send without sending anything; getsockname() then shows
// the source the lookup chose. The socket is made afresh each time because a connected socket
// keeps the source of its first connect, and a change of the default route must show at once.
// Gives 0.0.0.0 when there is no route, nothing after a fatal error (reported).
std::optional<std::uint32_t> routingSourceForLimitedBroadcast()
{
    Descriptor probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) {
        reportError(true, "socket", errno);
        return std::nullopt;
    }
    // Without SO_BROADCAST the kernel refuses to connect to a broadcast address (EACCES).
    if (!setIntOption(probe.fd(), SOL_SOCKET, SO_BROADCAST, 1)) {
        reportError(true, "setsockopt(SO_BROADCAST)", errno);
        return std::nullopt;
    }
    // The port plays no part in the route; any port other than 0 will do.
    const sockaddr_in broadcast = socketAddress(kLimitedBroadcast, 9);
    if (::connect(probe.fd(), reinterpret_cast<const sockaddr *>(&broadcast), sizeof broadcast) !=
        0) {
        const int error = errno;
        if (error == ENETUNREACH || error == EHOSTUNREACH || error == ENETDOWN)
            return kUnspecified;
        reportError(true, "connect", error);
        return std::nullopt;
    }
    sockaddr_in local{};
    socklen_t localSize = sizeof local;
    if (::getsockname(probe.fd(), reinterpret_cast<sockaddr *>(&local), &localSize) != 0) {
        reportError(true, "getsockname", errno);
        return std::nullopt;
    }
    return ntohl(local.sin_addr.s_addr);
}

// Linux keeps no 255.255.255.255/32 route per interface; the interfaces that are up and can
// broadcast stand in for them. Read afresh for every datagram so that interfaces that come or go
// are noticed at once. Nothing after a fatal error (reported).
std::optional<std::vector<InterfaceAddress>> interfaceAddresses()
{
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) {
        reportError(true, "getifaddrs", errno);
        return std::nullopt;
    }
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        InterfaceAddress address;
        address.name = entry->ifa_name;
        // A second address may carry a label ("eth0:1"); the device is the part before it.
        address.name = address.name.substr(0, address.name.find(':'));
        address.address =
            ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
        address.up = (entry->ifa_flags & IFF_UP) != 0;
        address.broadcast = (entry->ifa_flags & IFF_BROADCAST) != 0;
        address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        addresses.push_back(address);
    }
    ::freeifaddrs(list);
    return addresses;
}

// Sends one copy of the datagram out through one interface. Failures are reported and cost only
// this copy. The datagram's checksum field is rewritten for this interface's source address.
void sendCopy(const InterfaceAddress &target, std::uint8_t *datagram, std::size_t length)
{
    // Without IP_HDRINCL the kernel writes the IPv4 header itself, with the bound address as
    // source, and fragments a copy larger than the interface's MTU like any other datagram.
    Descriptor sender(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!sender.valid()) {
        reportError(false, "socket", errno);
        return;
    }
    // A limited broadcast from a socket bound to an interface's address leaves through that
    // interface rather than the default one: the kernel's route lookup for 255.255.255.255 picks
    // the device that owns the source address. SO_BINDTODEVICE pins the device as well, which
    // also holds when two devices share the address.
    const sockaddr_in local = socketAddress(target.address);
    if (::bind(sender.fd(), reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        reportError(false, "bind", errno);
        return;
    }
    if (::setsockopt(sender.fd(), SOL_SOCKET, SO_BINDTODEVICE, target.name.c_str(),
                     static_cast<socklen_t>(target.name.size())) != 0) {
        reportError(false, "setsockopt(SO_BINDTODEVICE)", errno);
        return;
    }
    if (!setIntOption(sender.fd(), SOL_SOCKET, SO_BROADCAST, 1)) {
        reportError(false, "setsockopt(SO_BROADCAST)", errno);
        return;
    }

    // The system gives the copy a new IPv4 header with this interface's address, and the
    // pseudo-header of the UDP checksum includes that address, so each copy needs its own.
    storeUdpChecksum(datagram, length, target.address, kLimitedBroadcast);

    const sockaddr_in broadcast = socketAddress(kLimitedBroadcast);
    if (::sendto(sender.fd(), datagram, length, 0, reinterpret_cast<const sockaddr *>(&broadcast),
                 sizeof broadcast) < 0) {
        const int error = errno;
        // A full queue drops the copy as a full queue would drop any broadcast.
        if (error != EAGAIN && error != EWOULDBLOCK)
            reportError(false, "sendto", error);
    }
}

// Receive errors that leave the socket usable: errors that ICMP messages or a short memory
// shortage leave on it. Anything else means the socket itself is gone.
bool receiveErrorIsTransient(int error)
{
    return error == ENOMEM || error == ENOBUFS || error == ECONNREFUSED || error == EHOSTUNREACH ||
           error == ENETUNREACH || error == EMSGSIZE || error == EPROTO;
}

} // namespace

void requestStop()
{
    ::kill(::getpid(), SIGTERM);
}

int runRelay(const std::function<void()> &ready)
{
    // SIGTERM (systemd, kill) and SIGINT (Ctrl+C) end the relay cleanly with exit code 0.
    // They are blocked and read from a signalfd next to the socket, so a stop request cannot slip
    // in between a check and a blocking receive.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    if (::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        reportError(true, "sigprocmask", errno);
        return 1;
    }
    Descriptor stopRequests(::signalfd(-1, &stopSignals, SFD_CLOEXEC));
    if (!stopRequests.valid()) {
        reportError(true, "signalfd", errno);
        return 1;
    }

    // A raw socket bound to 127.0.0.1 sees none of the local copies of outgoing broadcasts on
    // Linux. The kernel loops each broadcast back through the interface it left by, not through
    // lo, and hands raw sockets only the packets whose destination matches their bound address.
    // The destination of these copies is 255.255.255.255, and a raw socket may be bound to it:
    // it then gets exactly the packets sent to 255.255.255.255, ours, the relay's own copies and
    // those of other hosts, and the packet filter tells them apart.
    Descriptor receiver(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!receiver.valid()) {
        reportError(true, "socket", errno);
        return 1;
    }
    const sockaddr_in broadcast = socketAddress(kLimitedBroadcast);
    if (::bind(receiver.fd(), reinterpret_cast<const sockaddr *>(&broadcast), sizeof broadcast) !=
        0) {
        reportError(true, "bind", errno);
        return 1;
    }
    // Every copy the relay sends comes back here too; room for a few of the largest keeps a
    // burst of them from crowding out the next broadcast. The kernel caps the size silently.
    if (!setIntOption(receiver.fd(), SOL_SOCKET, SO_RCVBUF, 1 << 20))
        reportError(false, "setsockopt(SO_RCVBUF)", errno);

    // Room for the largest IPv4 packet: a broadcast of any size is received whole and relayed.
    std::vector<std::uint8_t> packet(kMaxIpv4PacketSize);

    if (ready)
        ready();
    for (;;) {
        pollfd waits[2] = {{stopRequests.fd(), POLLIN, 0}, {receiver.fd(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            reportError(true, "poll", errno);
            return 1;
        }
        if (waits[0].revents != 0)
            return 0;
        if (waits[1].revents == 0)
            continue;

        // MSG_TRUNC makes the call report the packet's real size even if it did not fit.
        const ssize_t received =
            ::recv(receiver.fd(), packet.data(), packet.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (received < 0) {
            const int error = errno;
            if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)
                continue;
            const bool fatal = !receiveErrorIsTransient(error);
            reportError(fatal, "recv", error);
            if (fatal)
                return 1;
            continue;
        }
        const auto size = static_cast<std::size_t>(received);
        if (size > packet.size())
            continue;

        const std::optional<BroadcastDatagram> datagram =
            limitedBroadcastDatagram(packet.data(), size);
        if (!datagram)
            continue;

        const std::optional<std::uint32_t> routingSource = routingSourceForLimitedBroadcast();
        if (!routingSource)
            return 1;
        if (!sentByThisMachine(datagram->source, *routingSource))
            continue;

        const std::optional<std::vector<InterfaceAddress>> addresses = interfaceAddresses();
        if (!addresses)
            return 1;
        for (const InterfaceAddress &target : relayInterfaces(*addresses, datagram->source))
            sendCopy(target, packet.data() + datagram->offset, datagram->length);
    }
}

} // namespace echoferry
