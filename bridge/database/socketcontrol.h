#pragma once

#include <QByteArray>

#include <optional>

// What the database connection needs of the platform's sockets besides waiting on them: one
// file per platform.

// Ends every wait on the socket at once (the connection's reads and writes then fail), from any
// thread. For quitting while the database does not answer.
void interruptSocket(int socket);

// The numeric address (IPv4 or IPv6) of a host name; blocks for as long as the system's
// resolver takes, so callers run it where they can stop waiting for it.
std::optional<QByteArray> resolveHostAddress(const QByteArray &host);
