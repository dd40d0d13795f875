#include "statuspage/guardedhttpserver.h"

#include "statuspage/limitedstream.h"
#include "statuspage/pagesocket.h"

#include <algorithm>

using namespace pageconnection;

namespace {

// A page left open asks every two seconds; a connection is renewed now and then all the same.
constexpr size_t kRequestsPerConnection = 1000;
// With no descriptor left in the process, the listening socket is looked at again after this:
// the connection stays in the system's queue meanwhile instead of being accepted in a busy loop.
constexpr std::chrono::milliseconds kNoDescriptorPause{100};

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

// The connection this thread serves: the library's answer hooks learn through it whether the
// answer was sent and whether the connection must close after it.
thread_local LimitedStream *t_stream = nullptr;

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

int GuardedHttpServer::connectionsInRequest()
{
    std::lock_guard<std::mutex> lock(mutex);
    return int(std::count_if(live.begin(), live.end(),
                             [](const auto &connection) { return connection->state != Idle; }));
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
    // Told before the close, so that whoever sees the connection end finds the refusal counted.
    refusals.note("refused a connection with 503: " + why, peer);
    if (refused)
        refused(503);
    pagesocket::close(socket);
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
