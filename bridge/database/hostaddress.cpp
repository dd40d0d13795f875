#include "database/hostaddress.h"

#include "database/connectionstopper.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// The resolver's calls are the same on every platform; only where they are declared differs.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

std::optional<QList<QByteArray>> resolveHostAddresses(const QByteArray &host)
{
#ifdef _WIN32
    // Windows' resolver answers only once the process has started its sockets library. Qt's
    // sockets and libpq's connect start it too, but a serial line without discovery has opened
    // no socket before the first server's name is looked up.
    static const bool socketsStarted = [] {
        WSADATA version;
        return ::WSAStartup(MAKEWORD(2, 2), &version) == 0;
    }();
    if (!socketsStarted)
        return std::nullopt;
#endif
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    QList<QByteArray> addresses;
    for (const addrinfo *each = found; each; each = each->ai_next) {
        char text[NI_MAXHOST] = {};
        if (::getnameinfo(each->ai_addr, static_cast<socklen_t>(each->ai_addrlen), text,
                          sizeof text, nullptr, 0, NI_NUMERICHOST) == 0 &&
            !addresses.contains(QByteArray(text)))
            addresses.append(QByteArray(text));
    }
    ::freeaddrinfo(found);
    if (addresses.isEmpty())
        return std::nullopt;
    return addresses;
}

std::optional<QList<QByteArray>> resolveHostWithin(const QByteArray &host,
                                                   const QDeadlineTimer &until,
                                                   const ConnectionStopper &stopper,
                                                   const QString &hostName, int requestTimeoutMs,
                                                   QString *why)
{
    // A socket folder (or an abstract socket name) needs no address.
    if (host.startsWith('/') || host.startsWith('@') || host.isEmpty())
        return QList<QByteArray>{QByteArray()};
    // Shared with the resolving thread, which may outlive the wait (and the caller).
    struct Lookup
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::optional<QList<QByteArray>> address;
    };
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host] {
        std::optional<QList<QByteArray>> address = resolveHostAddresses(host);
        const std::lock_guard<std::mutex> guard(lookup->lock);
        lookup->address = std::move(address);
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> guard(lookup->lock);
    // In short steps, since a stop from another thread does not wake the wait.
    while (!lookup->finished && !until.hasExpired() && !stopper.isStopped()) {
        const qint64 left = until.remainingTime();
        lookup->done.wait_for(guard, std::chrono::milliseconds(left < 0 ? 50 : qMin(left, 50)));
    }
    if (!lookup->finished) {
        *why = QStringLiteral("the name %1 was not resolved within the request's time limit "
                              "(%2 ms)")
                   .arg(hostName)
                   .arg(requestTimeoutMs);
        return std::nullopt;
    }
    if (!lookup->address) {
        *why = QStringLiteral("the name %1 could not be resolved").arg(hostName);
        return std::nullopt;
    }
    return lookup->address;
}
