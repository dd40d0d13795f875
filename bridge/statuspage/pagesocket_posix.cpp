#include "statuspage/pagesocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pagesocket {

Wait waitReadable(socket_t socket, int milliseconds)
{
    pollfd entry{socket, POLLIN, 0};
    const int ready = ::poll(&entry, 1, milliseconds);
    if (ready < 0)
        return errno == EINTR ? Wait::TimedOut : Wait::Failed;
    return ready == 0 ? Wait::TimedOut : Wait::Ready;
}

long long receive(socket_t socket, char *buffer, size_t size)
{
    ssize_t n;
    do {
        n = ::recv(socket, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

long long send(socket_t socket, const char *data, size_t size)
{
    ssize_t n;
    // A client that went away must not end the bridge with SIGPIPE.
    do {
        n = ::send(socket, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

void shutdownSending(socket_t socket)
{
    ::shutdown(socket, SHUT_WR);
}

void shutdownBoth(socket_t socket)
{
    ::shutdown(socket, SHUT_RDWR);
}

void setSendTimeout(socket_t socket, int milliseconds)
{
    timeval limit{};
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

long long sendNow(socket_t socket, const char *data, size_t size)
{
    return ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

Accepted accept(socket_t listening, socket_t *socket)
{
    // Not inherited by the programs the bridge starts (echoferry).
    const int got = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (got >= 0) {
        *socket = got;
        return Accepted::Socket;
    }
    return errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM
               ? Accepted::NoDescriptor
               : Accepted::Nothing;
}

void setBacklog(socket_t listening, int backlog)
{
    ::listen(listening, backlog);
}

void close(socket_t socket)
{
    ::close(socket);
}

void setListeningOptions(socket_t socket)
{
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

std::string lastError()
{
    return std::strerror(errno);
}

} // namespace pagesocket
