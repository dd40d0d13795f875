#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <optional>

class ConnectionStopper;

// The numeric address (IPv4 or IPv6) of a host name; blocks for as long as the system's
// resolver takes, so callers run it where they can stop waiting for it.
std::optional<QByteArray> resolveHostAddress(const QByteArray &host);

// The same within a deadline: the system's resolver has no time limit of its own, so it runs on
// a thread of its own, and the caller waits for it only until the deadline or until stopper is
// stopped. The address, empty for a socket folder (which needs none), or none with `why` saying
// what went wrong (hostName as the operator wrote it, requestTimeoutMs to name the limit).
std::optional<QByteArray> resolveHostWithin(const QByteArray &host, const QDeadlineTimer &until,
                                            const ConnectionStopper &stopper,
                                            const QString &hostName, int requestTimeoutMs,
                                            QString *why);
