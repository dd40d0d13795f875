#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>

#include <optional>

class ConnectionStopper;

// Every numeric address (IPv4 or IPv6) of a host name, in the resolver's order and each once:
// "localhost" or a dual-stack server has one of each, and the server may listen on either only.
// Blocks for as long as the system's resolver takes, so callers run it where they can stop
// waiting for it.
std::optional<QList<QByteArray>> resolveHostAddresses(const QByteArray &host);

// The same within a deadline: the system's resolver has no time limit of its own, so it runs on
// a thread of its own, and the caller waits for it only until the deadline or until stopper is
// stopped. The addresses, one empty for a socket folder (which needs none), or none with `why`
// saying what went wrong (hostName as the operator wrote it, requestTimeoutMs to name the limit).
std::optional<QList<QByteArray>> resolveHostWithin(const QByteArray &host,
                                                   const QDeadlineTimer &until,
                                                   const ConnectionStopper &stopper,
                                                   const QString &hostName, int requestTimeoutMs,
                                                   QString *why);
