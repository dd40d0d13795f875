/*
 * Socket waits with WSAPoll, mapping the events to POLLRDNORM and POLLWRNORM. Each pass takes the
 * time left afresh, so a retried call never runs past the deadline. On an expired deadline it
 * returns false before polling at all.
 */
#include "database/socketwait.h"

#include <winsock2.h>

namespace {

short pollEvents(SocketEvent event)
{
    switch (event) {
    case SocketEvent::Readable:
        return POLLRDNORM;
    case SocketEvent::Writable:
        return POLLWRNORM;
    case SocketEvent::ReadableOrWritable:
        break;
    }
    return POLLRDNORM | POLLWRNORM;
}

} // namespace

// libpq hands out its socket as an int on every platform; on Windows it holds a SOCKET.
bool waitForSocket(int socket, SocketEvent event, const QDeadlineTimer &until)
{
    if (socket < 0)
        return false;
    for (;;) {
        const qint64 left = until.remainingTime();
        if (left == 0)
            return false;
        WSAPOLLFD pfd{static_cast<SOCKET>(socket), pollEvents(event), 0};
        // A negative remaining time is a deadline that never passes, so WSAPoll waits without
        // limit (-1).
        const int ready = ::WSAPoll(&pfd, 1, left < 0 ? -1 : static_cast<INT>(left));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        // Only an interrupted call is retried. Any other failure reports ready, leaving the error
        // for the caller's read or write.
        if (::WSAGetLastError() != WSAEINTR)
            return true;
    }
}

bool socketReadableNow(int socket)
{
    if (socket < 0)
        return false;
    WSAPOLLFD pfd{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    // A zero time-out makes this a check that never blocks.
    return ::WSAPoll(&pfd, 1, 0) > 0;
}
