/*
 * Turns on TCP keepalive for a POSIX socket and sets the idle time, the probe interval and the
 * probe count. Where the system has TCP_USER_TIMEOUT, it also limits unacknowledged data to
 * KeepAliveTimes::total(). Each option is set only while every one before it succeeded, so *error
 * names the first that failed.
 */
#include "line/keepalive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {

bool setOption(int descriptor, int level, int name, int value, const char *what, QString *error)
{
    if (::setsockopt(descriptor, level, name, &value, sizeof value) == 0)
        return true;
    *error = QStringLiteral("%1: %2").arg(QLatin1String(what),
                                          QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

} // namespace

bool enableKeepAlive(qintptr descriptor, const KeepAliveTimes &times, QString *error)
{
    const int fd = static_cast<int>(descriptor);
    const int idle = static_cast<int>(times.idle.count());
    const int interval = static_cast<int>(times.interval.count());
    // Where neither idle option below is defined, the idle time stays the system's own.
    bool ok = setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE", error);
#if defined(TCP_KEEPIDLE)
    ok = ok && setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, idle, "TCP_KEEPIDLE", error);
#elif defined(TCP_KEEPALIVE) // macOS names the idle time after the option itself
    ok = ok && setOption(fd, IPPROTO_TCP, TCP_KEEPALIVE, idle, "TCP_KEEPALIVE", error);
#endif
    ok = ok && setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, interval, "TCP_KEEPINTVL", error);
    ok = ok && setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, times.probes, "TCP_KEEPCNT", error);
#if defined(TCP_USER_TIMEOUT)
    // With the default 30 s idle, 10 s interval and 3 probes this is 60 s, so 60000 ms.
    const int unacknowledgedMs = static_cast<int>(std::chrono::milliseconds(times.total()).count());
    ok = ok &&
         setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, unacknowledgedMs, "TCP_USER_TIMEOUT", error);
#endif
    return ok;
}
