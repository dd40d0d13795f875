/*
 * Socket waits with poll(). Each pass takes the time left afresh, so a retried call does not run
 * past the deadline.
 */
#include "database/socketwait.h"

#include <cerrno>

#include <poll.h>

namespace {

short pollEvents(SocketEvent event)
{
    switch (event) {
    case SocketEvent::Readable:
        return POLLIN;
    case SocketEvent::Writable:
        return POLLOUT;
    case SocketEvent::ReadableOrWritable:
        break;
    }
    return POLLIN | POLLOUT;
}

} // namespace

bool waitForSocket(int socket, SocketEvent event, const QDeadlineTimer &until)
{
    if (socket < 0)
        return false;
    for (;;) {
        const qint64 left = until.remainingTime();
        if (left == 0)
            return false;
        pollfd pfd{socket, pollEvents(event), 0};
        // A negative remaining time means the deadline never passes, so poll gets -1 and waits
        // without limit.
        const int ready = ::poll(&pfd, 1, left < 0 ? -1 : static_cast<int>(left));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        // A signal interrupted poll, so retry with the shrunken time. Any other error counts as
        // ready, so the caller's read or write reports it.
        if (errno != EINTR)
            return true;
    }
}

bool socketReadableNow(int socket)
{
    if (socket < 0)
        return false;
    pollfd pfd{socket, POLLIN, 0};
    // A zero time-out only looks and never blocks.
    return ::poll(&pfd, 1, 0) > 0;
}
