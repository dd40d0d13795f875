#include "statuspage/pagesocket.h"

#include <cstdlib>
#include <string>

namespace pagesocket {

Wait waitReadable(socket_t socket, int milliseconds)
{
    WSAPOLLFD entry{};
    entry.fd = socket;
    entry.events = POLLRDNORM;
    const int ready = ::WSAPoll(&entry, 1, milliseconds);
    if (ready == SOCKET_ERROR)
        return Wait::Failed;
    return ready == 0 ? Wait::TimedOut : Wait::Ready;
}

long long receive(socket_t socket, char *buffer, size_t size)
{
    const int n = ::recv(socket, buffer, static_cast<int>(size > 1 << 20 ? 1 << 20 : size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

long long send(socket_t socket, const char *data, size_t size)
{
    const int n = ::send(socket, data, static_cast<int>(size > 1 << 20 ? 1 << 20 : size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

void shutdownSending(socket_t socket)
{
    ::shutdown(socket, SD_SEND);
}

void shutdownBoth(socket_t socket)
{
    ::shutdown(socket, SD_BOTH);
}

void setSendTimeout(socket_t socket, int milliseconds)
{
    const DWORD limit = static_cast<DWORD>(milliseconds);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&limit),
                 sizeof(limit));
}

long long sendNow(socket_t socket, const char *data, size_t size)
{
    // Winsock has no per-call flag for it: the socket is made non-blocking, as it is about to be
    // closed anyway.
    u_long nonBlocking = 1;
    ::ioctlsocket(socket, FIONBIO, &nonBlocking);
    const int n = ::send(socket, data, static_cast<int>(size > 1 << 20 ? 1 << 20 : size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

Accepted accept(socket_t listening, socket_t *socket)
{
    const SOCKET got = ::accept(listening, nullptr, nullptr);
    if (got != INVALID_SOCKET) {
        *socket = got;
        return Accepted::Socket;
    }
    return ::WSAGetLastError() == WSAEMFILE || ::WSAGetLastError() == WSAENOBUFS
               ? Accepted::NoDescriptor
               : Accepted::Nothing;
}

void setBacklog(socket_t listening, int backlog)
{
    // Winsock keeps the backlog of the first listen(); cpp-httplib's header, compiled into the
    // Windows program, takes it from CPPHTTPLIB_LISTEN_BACKLOG (statuspage/httplibrary.h).
    (void)listening;
    (void)backlog;
}

void close(socket_t socket)
{
    ::closesocket(socket);
}

void setListeningOptions(socket_t socket)
{
    // Windows lets another program bind a port with SO_REUSEADDR even while this one listens on
    // it; exclusive use forbids that, and a closed listening socket frees the port at once anyway.
    const BOOL yes = TRUE;
    ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes),
                 sizeof(yes));
}

std::string lastError()
{
    const int code = ::WSAGetLastError();
    char text[256] = {};
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(code), 0, text, sizeof(text), nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message.empty() ? "socket error " + std::to_string(code) : message;
}

} // namespace pagesocket
