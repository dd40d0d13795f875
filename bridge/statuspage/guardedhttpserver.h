#pragma once

#include "statuspage/httplibrary.h"
#include "statuspage/refusaltally.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the clients of the status page may take. cpp-httplib's own settings time each read, not a
// whole request, and bound neither a request's head nor the connections open at once, so these
// limits are kept by the server below.
struct ConnectionLimits
{
    // Connections served at once, each with a thread: far below the process's descriptors, so
    // that the journal, the ledger and the line always find one.
    int maxConnections = 16;
    // From one client address: a single machine cannot take the page from everyone else.
    int maxPerAddress = 4;
    long long maxRequestBytes = 16 * 1024; // request line, headers and body together
    // From a request's first byte to its answer: a client that sends slower than this (a slow
    // loris holding connections open) is given up.
    std::chrono::milliseconds requestTime{10000};
    // A kept-alive connection without a request for this long is closed.
    std::chrono::milliseconds idleTime{60000};
    // When the page is full, a connection waiting for its next request gives way to a new one,
    // and so does one in the middle of a request that has sent nothing for this long.
    std::chrono::milliseconds stalledTime{1000};
    // An answer a client does not read within this is given up.
    std::chrono::milliseconds sendTime{5000};
    // The system's queue of connections not yet taken in.
    int listenBacklog = 128;
};

// cpp-httplib's request handling on connections this server accepts and holds itself, with the
// limits kept on every connection:
// - a connection beyond the limits (all connections busy, or too many from its address) gets "503
//   Service Unavailable" at once, without waiting for the client, and is closed; before that, a
//   connection that only waits (for its next request, or silent in the middle of one) is closed
//   to make room, the one quiet longest first;
// - a request larger than allowed gets "413 Content Too Large", one that takes too long "408
//   Request Timeout", a head whose end is in doubt (two lengths, a length beside chunks, a body on
//   a GET, HTTP/1.1 without Host) "400 Bad Request", and one for a host name this server does not
//   answer to "421 Misdirected Request", each before the library reads it;
// - every answer of 400 or more closes its connection, so that nothing left of a bad request is
//   read as the next.
// Refusals go to the tally (one log line per cause and minute) and to `refused`.
class GuardedHttpServer : public httplib::Server
{
public:
    explicit GuardedHttpServer(const ConnectionLimits &limits);
    ~GuardedHttpServer() override;

    // Serves the socket that bind_to_port() or bind_to_any_port() bound, on the calling thread,
    // until stopServing(). False when nothing was bound.
    bool serve();
    // Ends serve() and the connections under way, without waiting for idle clients.
    void stopServing();
    bool isServing() const { return serving.load(); }

    // A connection refused or ended early, with the HTTP status it was given (0: closed without
    // an answer, to make room) and why; on any of the server's threads.
    std::function<void(int status)> refused;
    // Every answer the routes or the library gave, by HTTP status; on the connection's thread.
    std::function<void(int status)> answered;
    // Where the tally's lines go; set before serve().
    std::function<void(const std::string &line)> log;
    // Whether a Host header's name (lower case, without port) names this server; unset: any.
    std::function<bool(const std::string &host)> hostAllowed;

    // The log's count of refusals: the server's own, and those the routes add (wrong tokens).
    RefusalTally &tally() const { return refusals; }

    int openConnections() const { return open.load(); }
    // The connections in the middle of a request: its head or its answer under way.
    int connectionsInRequest();

private:
    struct Connection;

    void acceptLoop();
    void admit(socket_t socket, const std::string &peer);
    void work();
    void serveConnection(Connection &connection);
    void refuseAtOnce(socket_t socket, const std::string &peer, const std::string &why);
    void refuse(socket_t socket, const std::string &peer, int status, const std::string &why);
    bool stopping() const { return stopRequested.load(); }

    ConnectionLimits limits;
    mutable RefusalTally refusals; // counted from const routes too
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> serving{false};
    std::atomic<int> open{0};

    // Under mutex: the connections being served, those accepted and waiting for a thread, and
    // the count per client address of both.
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::shared_ptr<Connection>> live;
    std::deque<std::shared_ptr<Connection>> waiting;
    std::map<std::string, int> perAddress;
    int makingRoom = 0; // live connections told to give way that have not gone yet
    std::vector<std::thread> workers;
};
