#pragma once

#include "statuspage/httplibrary.h"

#include <string>

// What the status page's connections need of a socket beyond cpp-httplib, one file per platform:
// waits with a time-out, reads and writes that report instead of raising signals, the two ends'
// addresses, and the options of the listening socket.
namespace pagesocket {

enum class Wait
{
    Ready,
    TimedOut,
    Failed
};

// Whether the socket has bytes to read (or the peer closed) within the time.
Wait waitReadable(socket_t socket, int milliseconds);

// recv() and send() as the platform has them: bytes moved, 0 when the peer closed (receive), -1
// on an error.
long long receive(socket_t socket, char *buffer, size_t size);
long long send(socket_t socket, const char *data, size_t size);

// "10.0.0.5" and 8080 of this end (peer: false) or the other.
void endpoint(socket_t socket, bool peer, std::string &address, int &port);

// No more sending on it; the peer reads what was sent, then the end.
void shutdownSending(socket_t socket);
// No more sending nor receiving: a thread waiting on it wakes at once and finds it closed.
void shutdownBoth(socket_t socket);

// What the socket's sends may take at most; a client that reads nothing fails them after it.
void setSendTimeout(socket_t socket, int milliseconds);

// Sends what the socket's buffer takes now, without waiting; bytes sent, or -1.
long long sendNow(socket_t socket, const char *data, size_t size);

enum class Accepted
{
    Socket,       // a connection
    NoDescriptor, // the process or the system has no descriptor left: it stays queued
    Nothing,      // none was waiting, or an error of that one connection
};
// Takes the next connection off the listening socket.
Accepted accept(socket_t listening, socket_t *socket);

// Listens again with this backlog: connections a busy moment leaves waiting are taken in the
// kernel's queue, not refused and retried seconds later by the client.
void setBacklog(socket_t listening, int backlog);

void close(socket_t socket);

// The listening socket may be bound again at once after a restart, but by no other program while
// it is open (cpp-httplib's own choice, SO_REUSEPORT, would let another program share the port
// and take a share of the connections).
void setListeningOptions(socket_t socket);

// The last socket error of this thread, in words.
std::string lastError();

} // namespace pagesocket
