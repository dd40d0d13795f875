#pragma once

#include "statuspage/httplibrary.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

// What one client of the status page may take. cpp-httplib's own settings time each read, not a
// whole request, and bound neither a request's head nor the connections open at once, so these
// limits are kept by the server below.
struct ConnectionLimits
{
    int maxConnections = 16;
    long long maxRequestBytes = 16 * 1024; // request line, headers and body together
    // From a request's first byte to its answer: a client that sends slower than this (a slow
    // loris holding connections open) is given up.
    std::chrono::milliseconds requestTime{10000};
    // A kept-alive connection without a request for this long is closed.
    std::chrono::milliseconds idleTime{60000};
};

// cpp-httplib's server with the limits kept on every connection: one beyond the most allowed
// gets "503 Service Unavailable" and is closed; a request larger than allowed gets "413 Content
// Too Large", one that takes too long "408 Request Timeout", and each is then closed. Every answer
// of 400 or more closes its connection, so that nothing left of a bad request is read as the next.
//
// Each connection has a thread of its own from a pool of maxConnections, and one more thread
// answers the connections beyond them, so a refusal never waits for a connection to end.
class GuardedHttpServer : public httplib::Server
{
public:
    explicit GuardedHttpServer(const ConnectionLimits &limits);

    // A connection refused or ended early, with the HTTP status it was given and why; called on
    // the connection's thread.
    std::function<void(int status, const std::string &why)> refused;
    // Every answer the routes or the library gave, by HTTP status; on the connection's thread.
    std::function<void(int status)> answered;

    int openConnections() const { return open.load(); }

private:
    bool process_and_close_socket(socket_t socket) override;
    void refuse(socket_t socket, int status, const std::string &why);
    bool stopping() const;

    ConnectionLimits limits;
    std::atomic<int> open{0};
};
