#pragma once

#include <QDeadlineTimer>

// Waiting on the database connection's socket with a deadline, so that a server that stopped
// answering never holds the bridge longer than the request allows. One file per platform: poll()
// where there is one, WSAPoll on Windows.

// ReadableOrWritable: while statements are still being sent, the server may already answer.
enum class SocketEvent
{
    Readable,
    Writable,
    ReadableOrWritable
};

// Waits until the socket is ready for the event or the deadline passes; false on time-out or for
// an invalid socket. An error on the socket counts as ready, so that the caller's read or write
// reports it.
bool waitForSocket(int socket, SocketEvent event, const QDeadlineTimer &until);

// True when the socket has something to read right now (data, the peer's farewell or its end).
bool socketReadableNow(int socket);
