#include "statuspage/guardedhttpserver.h"

#include "statuspage/pagesocket.h"
#include "statuspage/requesthead.h"

#include <algorithm>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks whether the server is being stopped: stopping it must not wait for an
// idle client's 60 s.
constexpr int kStopCheckMs = 200;
// A connection being closed gets this long to read its last answer (its unread bytes are read
// away meanwhile, so that the close does not reset the connection before the client read it).
constexpr std::chrono::milliseconds kLinger{2000};
// A page left open asks every two seconds; a connection is renewed now and then all the same.
constexpr size_t kRequestsPerConnection = 1000;
// With no descriptor left in the process, the listening socket is looked at again after this:
// the connection stays in the system's queue meanwhile instead of being accepted in a busy loop.
constexpr std::chrono::milliseconds kNoDescriptorPause{100};

// What a connection is doing, as the accepting thread reads it when it looks for one to close.
enum ConnectionState : int
{
    Idle,     // waiting for a request's first byte
    Reading,  // a request's head under way
    Answering // a request's head read and checked: its body is read and it is answered
};

long long sinceStart(Clock::time_point when)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

const char *reasonPhrase(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 421:
        return "Misdirected Request";
    default:
        return "Service Unavailable";
    }
}

std::string answerText(int status)
{
    const std::string line = std::to_string(status) + " " + reasonPhrase(status);
    const std::string body = line + "\n";
    return "HTTP/1.1 " + line + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

// An IPv4 client that reached an IPv6 socket is counted under its IPv4 address.
std::string plainPeer(socket_t socket)
{
    std::string address;
    int port = 0;
    pagesocket::endpoint(socket, true, address, port);
    const std::string mapped = "::ffff:";
    if (address.compare(0, mapped.size(), mapped) == 0 && address.find('.') != std::string::npos)
        address.erase(0, mapped.size());
    return address;
}

} // namespace

// One connection being served, as the accepting thread sees it when it looks for one to close.
struct GuardedHttpServer::Connection
{
    socket_t socket;
    std::string peer;
    std::atomic<int> state{Idle};
    std::atomic<long long> lastHeard{0}; // sinceStart() of the last byte received (or accept)
    bool givingWay = false;              // under the server's mutex
};

namespace {

class LimitedStream;
// The connection this thread serves: the library's answer hooks learn through it whether the
// answer was sent and whether the connection must close after it.
thread_local LimitedStream *t_stream = nullptr;

} // namespace

namespace {

// The connection as the library reads it: the head of each request read and checked here first,
// then handed over with exactly the body its head announces (nothing for a request without a
// length), every byte counted against the limit, and every wait bounded by the request's
// deadline. Once a limit is hit, reading fails and the library's own answer to the broken request
// is dropped, so that the connection gets the limit's answer instead.
class LimitedStream final : public httplib::Stream
{
public:
    enum class Next
    {
        Request,
        Refuse, // a limit or a bad head: limitStatus() says which
        Closed,
        Idle,
        Stopping
    };

    LimitedStream(socket_t socket, const ConnectionLimits &limits, std::atomic<int> &state,
                  std::atomic<long long> &lastHeard, std::function<bool()> stopping,
                  const std::function<bool(const std::string &)> &hostAllowed)
        : sock(socket), limits(limits), state(state), lastHeard(lastHeard),
          stopping(std::move(stopping)), hostAllowed(hostAllowed)
    {
    }

    // Waits for the next request's first byte, then reads its head within the request's time
    // and checks it.
    Next awaitRequest()
    {
        state = Idle;
        if (pending.empty()) {
            const Fill got = fill(Clock::now() + limits.idleTime);
            if (got != Fill::Got)
                return got == Fill::Stopping   ? Next::Stopping
                       : got == Fill::TimedOut ? Next::Idle
                                               : Next::Closed;
        }
        state = Reading;
        deadline = Clock::now() + limits.requestTime;
        delivered = 0;
        closeAfter = false;

        size_t headEnd = std::string::npos;
        for (size_t from = 0;;) {
            headEnd = pending.find("\r\n\r\n", from);
            if (headEnd != std::string::npos)
                break;
            if (static_cast<long long>(pending.size()) >= limits.maxRequestBytes) {
                limit = 413;
                why = "a request's head of more than " + std::to_string(limits.maxRequestBytes) +
                      " bytes";
                return Next::Refuse;
            }
            from = pending.size() < 3 ? 0 : pending.size() - 3;
            const Fill got = fill(deadline);
            if (got == Fill::TimedOut) {
                limit = 408;
                why = "a request not complete within " +
                      std::to_string(limits.requestTime.count()) + " ms";
                return Next::Refuse;
            }
            if (got != Fill::Got)
                return got == Fill::Stopping ? Next::Stopping : Next::Closed;
        }
        const size_t headLength = headEnd + 4;
        if (static_cast<long long>(headLength) > limits.maxRequestBytes) {
            limit = 413;
            why = "a request's head of more than " + std::to_string(limits.maxRequestBytes) +
                  " bytes";
            return Next::Refuse;
        }
        const RequestHead head = checkRequestHead(
            std::string_view(pending).substr(0, headLength),
            limits.maxRequestBytes - static_cast<long long>(headLength), hostAllowed);
        if (head.status != 0) {
            limit = head.status;
            why = head.why;
            return Next::Refuse;
        }
        // A chunked body ends where the library finds its last chunk; nothing after it on the
        // connection is trusted.
        allowed = head.chunked ? limits.maxRequestBytes
                               : static_cast<long long>(headLength) + head.bodyLength;
        closeAfter = head.chunked;
        state = Answering;
        return Next::Request;
    }

    int limitStatus() const { return limit; }
    const std::string &limitReason() const { return why; }
    bool closeAfter = false;

    bool is_readable() const override { return !pending.empty(); }
    bool is_writable() const override { return true; }

    ssize_t read(char *ptr, size_t size) override
    {
        if (limit != 0)
            return -1;
        if (delivered >= allowed) {
            if (allowed >= limits.maxRequestBytes && closeAfter) {
                limit = 413;
                why = "a request of more than " + std::to_string(limits.maxRequestBytes) + " bytes";
                return -1;
            }
            // The request's end: a request without a length has no body.
            return 0;
        }
        if (pending.empty()) {
            const Fill got = fill(deadline);
            if (got == Fill::TimedOut) {
                limit = 408;
                why = "a request not complete within " +
                      std::to_string(limits.requestTime.count()) + " ms";
            }
            if (got == Fill::Closed)
                return 0;
            if (got != Fill::Got)
                return -1;
        }
        const size_t n = std::min({size, pending.size(), static_cast<size_t>(allowed - delivered)});
        std::memcpy(ptr, pending.data(), n);
        pending.erase(0, n);
        delivered += static_cast<long long>(n);
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (limit != 0)
            return static_cast<ssize_t>(size);
        size_t sent = 0;
        while (sent < size) {
            // The send time-out is set on the socket: a client that reads nothing fails this
            // after it.
            const long long n = pagesocket::send(sock, ptr + sent, size - sent);
            if (n <= 0)
                return -1;
            sent += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        pagesocket::endpoint(sock, true, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        pagesocket::endpoint(sock, false, ip, port);
    }
    socket_t socket() const override { return sock; }

private:
    enum class Fill
    {
        Got,
        Closed,
        Failed,
        TimedOut,
        Stopping
    };

    Fill fill(Clock::time_point until)
    {
        for (;;) {
            if (stopping())
                return Fill::Stopping;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0)
                return Fill::TimedOut;
            const pagesocket::Wait wait = pagesocket::waitReadable(
                sock, static_cast<int>(std::min<long long>(left.count(), kStopCheckMs)));
            if (wait == pagesocket::Wait::Failed)
                return Fill::Failed;
            if (wait == pagesocket::Wait::TimedOut)
                continue;
            char buffer[4096];
            const long long n = pagesocket::receive(sock, buffer, sizeof(buffer));
            if (n < 0)
                return Fill::Failed;
            if (n == 0)
                return Fill::Closed;
            lastHeard = sinceStart(Clock::now());
            pending.append(buffer, static_cast<size_t>(n));
            return Fill::Got;
        }
    }

    socket_t sock;
    const ConnectionLimits &limits;
    std::atomic<int> &state;
    std::atomic<long long> &lastHeard;
    std::function<bool()> stopping;
    const std::function<bool(const std::string &)> &hostAllowed;
    std::string pending; // received, not yet handed to the library
    Clock::time_point deadline;
    long long delivered = 0;
    long long allowed = 0;
    int limit = 0;
    std::string why;
};

// Gives the client the chance to read the last answer before its connection is closed: sending
// ends, what the client still sends is read away until it closes too, the linger time is over or
// the server stops. The caller closes the socket.
void lingerForTheLastAnswer(socket_t socket, const std::function<bool()> &stopping)
{
    pagesocket::shutdownSending(socket);
    const Clock::time_point until = Clock::now() + kLinger;
    char scratch[4096];
    while (!stopping()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0)
            break;
        const pagesocket::Wait wait = pagesocket::waitReadable(
            socket, static_cast<int>(std::min<long long>(left.count(), kStopCheckMs)));
        if (wait == pagesocket::Wait::Failed ||
            (wait == pagesocket::Wait::Ready &&
             pagesocket::receive(socket, scratch, sizeof(scratch)) <= 0))
            break;
    }
}

void writeAnswer(socket_t socket, int status)
{
    const std::string answer = answerText(status);
    size_t sent = 0;
    while (sent < answer.size()) {
        const long long n = pagesocket::send(socket, answer.data() + sent, answer.size() - sent);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

} // namespace

GuardedHttpServer::GuardedHttpServer(const ConnectionLimits &limits)
    : limits(limits), refusals([this](const std::string &line) {
          if (log)
              log(line);
      })
{
    set_socket_options(pagesocket::setListeningOptions);
    set_payload_max_length(static_cast<size_t>(limits.maxRequestBytes));
    // What the answers' "Keep-Alive" header says; the connections below keep it.
    set_keep_alive_timeout(
        std::chrono::duration_cast<std::chrono::seconds>(limits.idleTime).count());
    set_keep_alive_max_count(kRequestsPerConnection);
    set_post_routing_handler([](const httplib::Request &, httplib::Response &response) {
        if (t_stream && (response.status >= 400 || t_stream->closeAfter)) {
            t_stream->closeAfter = true;
            response.headers.erase("Keep-Alive");
            if (!response.has_header("Connection"))
                response.set_header("Connection", "close");
        }
    });
    set_logger([this](const httplib::Request &, const httplib::Response &response) {
        if (answered && t_stream && t_stream->limitStatus() == 0)
            answered(response.status);
    });
}

GuardedHttpServer::~GuardedHttpServer()
{
    stopServing();
}

bool GuardedHttpServer::serve()
{
    const socket_t listening = svr_sock_;
    if (listening == INVALID_SOCKET)
        return false;
    pagesocket::setBacklog(listening, limits.listenBacklog);
    serving = true;
    for (int i = 0; i < limits.maxConnections; ++i)
        workers.emplace_back([this] { work(); });
    acceptLoop();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Connections under way see the stop within kStopCheckMs; those not begun are closed.
        for (const std::shared_ptr<Connection> &connection : waiting)
            pagesocket::close(connection->socket);
        waiting.clear();
    }
    wake.notify_all();
    for (std::thread &worker : workers)
        worker.join();
    workers.clear();
    pagesocket::close(listening);
    svr_sock_ = INVALID_SOCKET;
    serving = false;
    return true;
}

void GuardedHttpServer::stopServing()
{
    stopRequested = true;
    wake.notify_all();
}

void GuardedHttpServer::acceptLoop()
{
    const socket_t listening = svr_sock_;
    while (!stopping()) {
        refusals.flush();
        if (pagesocket::waitReadable(listening, kStopCheckMs) != pagesocket::Wait::Ready)
            continue;
        socket_t socket = INVALID_SOCKET;
        const pagesocket::Accepted got = pagesocket::accept(listening, &socket);
        if (got == pagesocket::Accepted::NoDescriptor) {
            refusals.note("no descriptor left to accept a connection to the status page",
                          "the system");
            std::this_thread::sleep_for(kNoDescriptorPause);
            continue;
        }
        if (got != pagesocket::Accepted::Socket)
            continue;
        pagesocket::setSendTimeout(socket, static_cast<int>(limits.sendTime.count()));
        admit(socket, plainPeer(socket));
    }
}

void GuardedHttpServer::admit(socket_t socket, const std::string &peer)
{
    std::string refusal;
    {
        std::lock_guard<std::mutex> lock(mutex);
        int &fromPeer = perAddress[peer];
        const int occupied = static_cast<int>(live.size() + waiting.size()) - makingRoom;
        if (fromPeer >= limits.maxPerAddress) {
            refusal = "more than " + std::to_string(limits.maxPerAddress) +
                      " connections at once from one address";
        } else if (occupied >= limits.maxConnections) {
            // The connection quiet longest gives way: one waiting for its next request before
            // one stalled in the middle of a request.
            const long long now = sinceStart(Clock::now());
            const long long stalled = limits.stalledTime.count();
            Connection *quietest = nullptr;
            const auto better = [&](const Connection &a, const Connection *b) {
                if (!b)
                    return true;
                const bool aIdle = a.state == Idle;
                const bool bIdle = b->state == Idle;
                if (aIdle != bIdle)
                    return aIdle;
                return a.lastHeard < b->lastHeard;
            };
            for (const std::shared_ptr<Connection> &candidate : live) {
                if (candidate->givingWay)
                    continue;
                const bool idle = candidate->state == Idle;
                if (!idle && now - candidate->lastHeard < stalled)
                    continue;
                if (better(*candidate, quietest))
                    quietest = candidate.get();
            }
            if (quietest) {
                quietest->givingWay = true;
                ++makingRoom;
                // Its thread wakes at once and finds the connection closed; the socket is still
                // its own (it leaves `live` before it closes it).
                pagesocket::shutdownBoth(quietest->socket);
            } else {
                refusal =
                    "more than " + std::to_string(limits.maxConnections) + " connections at once";
            }
        }
        if (refusal.empty()) {
            ++fromPeer;
            auto connection = std::make_shared<Connection>();
            connection->socket = socket;
            connection->peer = peer;
            connection->lastHeard = sinceStart(Clock::now());
            waiting.push_back(std::move(connection));
        } else if (fromPeer == 0) {
            perAddress.erase(peer);
        }
    }
    if (refusal.empty())
        wake.notify_one();
    else
        refuseAtOnce(socket, peer, refusal);
}

void GuardedHttpServer::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stopping() || !waiting.empty(); });
        if (stopping())
            return;
        std::shared_ptr<Connection> connection = std::move(waiting.front());
        waiting.pop_front();
        live.push_back(connection);
        lock.unlock();
        ++open;
        serveConnection(*connection);
        --open;
        lock.lock();
        live.erase(std::find(live.begin(), live.end(), connection));
        if (connection->givingWay)
            --makingRoom;
        if (--perAddress[connection->peer] <= 0)
            perAddress.erase(connection->peer);
        // Closed only now that the accepting thread can no longer pick it to give way.
        pagesocket::close(connection->socket);
    }
}

void GuardedHttpServer::serveConnection(Connection &connection)
{
    // Given way to another: its socket was shut down and is closed by the caller.
    const auto gaveWay = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return connection.givingWay;
    };
    socket_t socket = connection.socket;
    LimitedStream stream(
        socket, limits, connection.state, connection.lastHeard, [this] { return stopping(); },
        hostAllowed);
    t_stream = &stream;
    for (size_t requests = 1;; ++requests) {
        const LimitedStream::Next next = stream.awaitRequest();
        if (next == LimitedStream::Next::Refuse) {
            refuse(socket, connection.peer, stream.limitStatus(), stream.limitReason());
            break;
        }
        if (next != LimitedStream::Next::Request) {
            if (next == LimitedStream::Next::Closed && gaveWay()) {
                refusals.note("closed a waiting connection to make room for a new one",
                              connection.peer);
                if (refused)
                    refused(0);
            } else {
                pagesocket::shutdownSending(socket);
            }
            break;
        }
        bool clientCloses = false;
        const bool last = requests >= keep_alive_max_count_ || stopping();
        const bool ok = process_request(stream, last, clientCloses, nullptr);
        if (stream.limitStatus() != 0) {
            refuse(socket, connection.peer, stream.limitStatus(), stream.limitReason());
            break;
        }
        if (!ok || clientCloses || stream.closeAfter || last) {
            lingerForTheLastAnswer(socket, [this, &gaveWay] { return stopping() || gaveWay(); });
            break;
        }
    }
    t_stream = nullptr;
}

void GuardedHttpServer::refuseAtOnce(socket_t socket, const std::string &peer,
                                     const std::string &why)
{
    const std::string answer = answerText(503);
    pagesocket::sendNow(socket, answer.data(), answer.size());
    pagesocket::shutdownSending(socket);
    // A request that already arrived is read away (without waiting for more), so that closing
    // does not reset the connection before the client read its answer.
    char scratch[4096];
    if (pagesocket::waitReadable(socket, 0) == pagesocket::Wait::Ready)
        pagesocket::receive(socket, scratch, sizeof(scratch));
    pagesocket::close(socket);
    refusals.note("refused a connection with 503: " + why, peer);
    if (refused)
        refused(503);
}

void GuardedHttpServer::refuse(socket_t socket, const std::string &peer, int status,
                               const std::string &why)
{
    writeAnswer(socket, status);
    refusals.note("closed a connection with " + std::to_string(status) + " for " + why, peer);
    if (refused)
        refused(status);
    lingerForTheLastAnswer(socket, [this] { return stopping(); });
}
