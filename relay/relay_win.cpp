// The relay on Windows: raw IPv4 sockets (Winsock 2), the routing-interface query and the IPv4
// forwarding table (IP Helper).

#include "checksum.h"
#include "error_message.h"
#include "ipv4.h"
#include "packet_filter.h"
#include "relay.h"
#include "relay_targets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <windows.h>

#include <cstdio>
#include <string_view>
#include <vector>

namespace echoferry {

void reportError(bool fatal, const char *operation, int code)
{
    wchar_t text[2048];
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(code),
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, DWORD(std::size(text)), nullptr);
    // Nothing formatted (length 0) gives the stand-in text.
    std::fputws(formatErrorMessage<wchar_t>(fatal, operation, code, std::wstring_view(text, length))
                    .c_str(),
                stderr);
}

namespace {

// Set by requestStop(); made before main() so that a stop control can never find it missing.
const HANDLE stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

class Socket
{
public:
    explicit Socket(SOCKET s) : m_socket(s) {}
    ~Socket()
    {
        if (m_socket != INVALID_SOCKET)
            ::closesocket(m_socket);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    SOCKET get() const { return m_socket; }
    bool valid() const { return m_socket != INVALID_SOCKET; }

private:
    SOCKET m_socket;
};

class SocketLibrary
{
public:
    SocketLibrary() : m_error(::WSAStartup(MAKEWORD(2, 2), &m_data)) {}
    ~SocketLibrary()
    {
        if (m_error == 0)
            ::WSACleanup();
    }
    SocketLibrary(const SocketLibrary &) = delete;
    SocketLibrary &operator=(const SocketLibrary &) = delete;

    int error() const { return m_error; }

private:
    WSADATA m_data{};
    int m_error;
};

sockaddr_in socketAddress(std::uint32_t address)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

SOCKET rawUdpSocket()
{
    return ::WSASocketW(AF_INET, SOCK_RAW, IPPROTO_UDP, nullptr, 0, 0);
}

// The local address the system uses to send to 255.255.255.255, 0.0.0.0 when there is no
// route; nothing after a fatal error (reported). Asked for every candidate packet, so that a
// change of the default interface shows at once. It runs on a blocking socket of its own: the
// receive socket is non-blocking, and there the query may answer "would block".
std::optional<std::uint32_t> routingSourceForLimitedBroadcast(SOCKET query)
{
    const sockaddr_in broadcast = socketAddress(kLimitedBroadcast);
    sockaddr_in local{};
    DWORD bytes = 0;
    if (::WSAIoctl(query, SIO_ROUTING_INTERFACE_QUERY, const_cast<sockaddr_in *>(&broadcast),
                   sizeof broadcast, &local, sizeof local, &bytes, nullptr,
                   nullptr) == SOCKET_ERROR) {
        const int error = ::WSAGetLastError();
        if (error == WSAENETUNREACH || error == WSAEHOSTUNREACH || error == WSAENETDOWN)
            return kUnspecified;
        reportError(true, "WSAIoctl(SIO_ROUTING_INTERFACE_QUERY)", error);
        return std::nullopt;
    }
    return ntohl(local.sin_addr.s_addr);
}

// The IPv4 forwarding table, read afresh for every relayed datagram so that interfaces that come
// or go are noticed at once. The buffer is kept and grows to what the system asks for.
class ForwardTable
{
public:
    // The routes; nothing after a failure, which is reported and ends the relay.
    std::optional<std::vector<ForwardRoute>> read()
    {
        for (;;) {
            ULONG size = ULONG(m_buffer.size());
            const DWORD result = ::GetIpForwardTable(
                reinterpret_cast<PMIB_IPFORWARDTABLE>(m_buffer.data()), &size, FALSE);
            if (result == NO_ERROR)
                break;
            if (result == ERROR_INSUFFICIENT_BUFFER) {
                // The table is larger than the buffer (it may have grown since the last call):
                // the old buffer goes, one of the size asked for comes, and the call is made again.
                m_buffer.assign(size, 0);
                continue;
            }
            // Any other answer leaves no table to choose interfaces from, so the relay ends (exit
            // code 1), although this one line carries no "fatal " in front.
            reportError(false, "GetIpForwardTable", int(result));
            return std::nullopt;
        }
        const auto *table = reinterpret_cast<const MIB_IPFORWARDTABLE *>(m_buffer.data());
        std::vector<ForwardRoute> routes;
        routes.reserve(table->dwNumEntries);
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_IPFORWARDROW &row = table->table[i];
            routes.push_back({ntohl(row.dwForwardDest), ntohl(row.dwForwardMask),
                              ntohl(row.dwForwardNextHop), row.dwForwardType});
        }
        return routes;
    }

private:
    std::vector<unsigned char> m_buffer = std::vector<unsigned char>(4096);
};

// Sends one copy of the datagram from the local address `address`. Failures are reported and
// cost only this copy. The datagram's checksum field is rewritten for this address.
void sendCopy(std::uint32_t address, std::uint8_t *datagram, std::size_t length)
{
    // The send side of a raw UDP socket takes the UDP header and payload and adds the IPv4
    // header, with the bound address as source; a limited broadcast from a socket bound to an
    // interface's address leaves through that interface.
    Socket sender(rawUdpSocket());
    if (!sender.valid()) {
        reportError(false, "WSASocket", ::WSAGetLastError());
        return;
    }
    // FIONBIO with 0 switches non-blocking mode off: the socket blocks, so a copy waits for room
    // in the send buffer instead of being dropped.
    u_long enableNonBlocking = 0;
    DWORD bytes = 0;
    if (::WSAIoctl(sender.get(), FIONBIO, &enableNonBlocking, sizeof enableNonBlocking, nullptr, 0,
                   &bytes, nullptr, nullptr) == SOCKET_ERROR) {
        reportError(false, "WSAIoctl(FIONBIO)", ::WSAGetLastError());
        return;
    }
    const sockaddr_in local = socketAddress(address);
    if (::bind(sender.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) ==
        SOCKET_ERROR) {
        reportError(false, "bind", ::WSAGetLastError());
        return;
    }
    const BOOL on = TRUE;
    if (::setsockopt(sender.get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on),
                     sizeof on) == SOCKET_ERROR) {
        reportError(false, "setsockopt(SO_BROADCAST)", ::WSAGetLastError());
        return;
    }

    // The copy gets a new IPv4 header with this address as source, and the pseudo-header of the
    // UDP checksum includes the source, so each copy needs its own checksum.
    storeUdpChecksum(datagram, length, address, kLimitedBroadcast);

    const sockaddr_in broadcast = socketAddress(kLimitedBroadcast);
    WSABUF buffer{ULONG(length), reinterpret_cast<char *>(datagram)};
    DWORD sent = 0;
    if (::WSASendTo(sender.get(), &buffer, 1, &sent, 0,
                    reinterpret_cast<const sockaddr *>(&broadcast), sizeof broadcast, nullptr,
                    nullptr) == SOCKET_ERROR) {
        const int error = ::WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            reportError(false, "WSASendTo", error);
    }
}

// Receive errors that leave the socket usable: what ICMP messages or a memory shortage leave
// on it, and a packet larger than the buffer (which the buffer's size rules out).
bool receiveErrorIsTransient(int error)
{
    return error == WSAEMSGSIZE || error == WSAECONNRESET || error == WSAENETRESET ||
           error == WSAENOBUFS;
}

} // namespace

void requestStop()
{
    ::SetEvent(stopEvent);
}

int runRelay(const std::function<void()> &ready)
{
    SocketLibrary library;
    if (library.error() != 0) {
        reportError(true, "WSAStartup", library.error());
        return 1;
    }
    if (stopEvent == nullptr) {
        reportError(true, "CreateEvent", int(::GetLastError()));
        return 1;
    }

    // A copy of every UDP datagram that a program here sends to 255.255.255.255 reaches a raw
    // socket bound to 127.0.0.1, with the address of the interface it left by as source.
    Socket receiver(rawUdpSocket());
    if (!receiver.valid()) {
        reportError(true, "WSASocket", ::WSAGetLastError());
        return 1;
    }
    const sockaddr_in loopback = socketAddress(kLoopback);
    if (::bind(receiver.get(), reinterpret_cast<const sockaddr *>(&loopback), sizeof loopback) ==
        SOCKET_ERROR) {
        reportError(true, "bind", ::WSAGetLastError());
        return 1;
    }
    Socket query(::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0));
    if (!query.valid()) {
        reportError(true, "WSASocket", ::WSAGetLastError());
        return 1;
    }
    // The loop waits on the socket and on the stop request together, so that a service stop
    // ends it between two datagrams and everything is released on the way out.
    const WSAEVENT readable = ::WSACreateEvent();
    if (readable == WSA_INVALID_EVENT) {
        reportError(true, "WSACreateEvent", ::WSAGetLastError());
        return 1;
    }
    struct EventCloser
    {
        WSAEVENT event;
        ~EventCloser() { ::WSACloseEvent(event); }
    } closeReadable{readable};
    if (::WSAEventSelect(receiver.get(), readable, FD_READ) == SOCKET_ERROR) {
        reportError(true, "WSAEventSelect", ::WSAGetLastError());
        return 1;
    }

    // Room for the largest IPv4 packet: a broadcast of any size is received whole and relayed.
    std::vector<std::uint8_t> packet(kMaxIpv4PacketSize);
    ForwardTable forwardTable;

    if (ready)
        ready();
    for (;;) {
        const HANDLE waits[2] = {stopEvent, readable};
        const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0)
            return 0;
        if (woken != WAIT_OBJECT_0 + 1) {
            reportError(true, "WaitForMultipleObjects", int(::GetLastError()));
            return 1;
        }
        ::WSAResetEvent(readable);

        // Read until the queue is empty: the event is set again only after a receive has found
        // nothing left. A stop request ends a long burst too, so that a service stop takes well
        // under a second.
        for (;;) {
            if (::WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0)
                return 0;
            WSABUF buffer{ULONG(packet.size()), reinterpret_cast<char *>(packet.data())};
            DWORD received = 0;
            DWORD flags = 0;
            if (::WSARecv(receiver.get(), &buffer, 1, &received, &flags, nullptr, nullptr) ==
                SOCKET_ERROR) {
                const int error = ::WSAGetLastError();
                if (error == WSAEWOULDBLOCK)
                    break;
                const bool fatal = !receiveErrorIsTransient(error);
                reportError(fatal, "WSARecv", error);
                if (fatal)
                    return 1;
                continue;
            }

            const std::optional<BroadcastDatagram> datagram =
                limitedBroadcastDatagram(packet.data(), received);
            if (!datagram)
                continue;
            const std::optional<std::uint32_t> routingSource =
                routingSourceForLimitedBroadcast(query.get());
            if (!routingSource)
                return 1;
            if (!sentByThisMachine(datagram->source, *routingSource))
                continue;

            const std::optional<std::vector<ForwardRoute>> routes = forwardTable.read();
            if (!routes)
                return 1;
            for (std::uint32_t address : relayAddressesFromRoutes(*routes, datagram->source))
                sendCopy(address, packet.data() + datagram->offset, datagram->length);
        }
    }
}

} // namespace echoferry
