#include "statuspage/guardedhttpserver.h"

#include "statuspage/pagesocket.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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

const char *reasonPhrase(int status)
{
    switch (status) {
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    default:
        return "Service Unavailable";
    }
}

// A connection's thread runs the connections beyond the limit (the refusal thread) or not.
thread_local bool t_refusing = false;

class LimitedStream;
// The connection this thread serves: the library's answer hooks learn through it whether the
// answer was sent and whether the connection must close after it.
thread_local LimitedStream *t_stream = nullptr;

// The pool: one thread per connection allowed, so that an allowed connection never waits in a
// queue, and one more for those beyond, which are refused there at once.
class ConnectionPool final : public httplib::TaskQueue
{
public:
    explicit ConnectionPool(int workers) : workers(workers)
    {
        for (int i = 0; i < workers; ++i)
            threads.emplace_back([this] { work(jobs, false); });
        threads.emplace_back([this] { work(refusals, true); });
    }

    // Called on the accepting thread only, so the count of busy threads cannot change between
    // the look and the choice.
    void enqueue(std::function<void()> job) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (busy < workers) {
                ++busy;
                jobs.push_back(std::move(job));
            } else {
                refusals.push_back(std::move(job));
            }
        }
        wake.notify_all();
    }

    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        for (std::thread &thread : threads)
            thread.join();
    }

private:
    void work(std::deque<std::function<void()>> &queue, bool refusing)
    {
        t_refusing = refusing;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return done || !queue.empty(); });
            if (queue.empty())
                return;
            std::function<void()> job = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            job();
            lock.lock();
            if (!refusing)
                --busy;
        }
    }

    const int workers;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::deque<std::function<void()>> refusals;
    int busy = 0;
    bool done = false;
};

// The connection as the library reads it: buffered, every request's bytes counted against the
// limit, and every wait bounded by the request's deadline. Once a limit is hit, reading fails and
// the library's own answer to the broken request is dropped, so that the connection gets the
// limit's answer instead.
class LimitedStream final : public httplib::Stream
{
public:
    enum class Next
    {
        Request,
        Closed,
        Idle,
        Stopping
    };

    LimitedStream(socket_t socket, const ConnectionLimits &limits, std::function<bool()> stopping)
        : sock(socket), limits(limits), stopping(std::move(stopping))
    {
    }

    // Waits for the next request's first byte, then starts its clock and its count.
    Next awaitRequest()
    {
        if (start == end) {
            const Fill got = fill(Clock::now() + limits.idleTime);
            if (got != Fill::Got)
                return got == Fill::Stopping   ? Next::Stopping
                       : got == Fill::TimedOut ? Next::Idle
                                               : Next::Closed;
        }
        deadline = Clock::now() + limits.requestTime;
        delivered = 0;
        closeAfter = false;
        return Next::Request;
    }

    int limitStatus() const { return limit; }
    const std::string &limitReason() const { return why; }
    bool closeAfter = false;

    bool is_readable() const override { return start < end; }
    bool is_writable() const override { return true; }

    ssize_t read(char *ptr, size_t size) override
    {
        if (limit != 0)
            return -1;
        if (start == end) {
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
        if (delivered >= limits.maxRequestBytes) {
            limit = 413;
            why = "a request of more than " + std::to_string(limits.maxRequestBytes) + " bytes";
            return -1;
        }
        const size_t n =
            std::min({size, end - start, static_cast<size_t>(limits.maxRequestBytes - delivered)});
        std::memcpy(ptr, buffer + start, n);
        start += n;
        delivered += static_cast<long long>(n);
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (limit != 0)
            return static_cast<ssize_t>(size);
        size_t sent = 0;
        while (sent < size) {
            // The library set a send time-out on the socket: a client that reads nothing fails
            // this after it.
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
            const long long n = pagesocket::receive(sock, buffer, sizeof(buffer));
            if (n < 0)
                return Fill::Failed;
            if (n == 0)
                return Fill::Closed;
            start = 0;
            end = static_cast<size_t>(n);
            return Fill::Got;
        }
    }

    socket_t sock;
    const ConnectionLimits &limits;
    std::function<bool()> stopping;
    char buffer[4096];
    size_t start = 0;
    size_t end = 0;
    Clock::time_point deadline;
    long long delivered = 0;
    int limit = 0;
    std::string why;
};

// Closes the connection after the client had the chance to read the last answer: sending ends,
// what the client still sends is read away until it closes too, the linger time is over or the
// server stops.
void closeGently(socket_t socket, const std::function<bool()> &stopping)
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
    pagesocket::close(socket);
}

void writeAnswer(socket_t socket, int status)
{
    const std::string line = std::to_string(status) + " " + reasonPhrase(status);
    const std::string body = line + "\n";
    const std::string answer = "HTTP/1.1 " + line +
                               "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) +
                               "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < answer.size()) {
        const long long n = pagesocket::send(socket, answer.data() + sent, answer.size() - sent);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

} // namespace

GuardedHttpServer::GuardedHttpServer(const ConnectionLimits &limits) : limits(limits)
{
    new_task_queue = [this] { return new ConnectionPool(this->limits.maxConnections); };
    set_socket_options(pagesocket::setListeningOptions);
    set_payload_max_length(static_cast<size_t>(limits.maxRequestBytes));
    // What the answers' "Keep-Alive" header says; the connections below keep it.
    set_keep_alive_timeout(
        std::chrono::duration_cast<std::chrono::seconds>(limits.idleTime).count());
    set_keep_alive_max_count(kRequestsPerConnection);
    set_post_routing_handler([](const httplib::Request &, httplib::Response &response) {
        if (response.status >= 400 && t_stream) {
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

bool GuardedHttpServer::stopping() const
{
    return svr_sock_ == INVALID_SOCKET;
}

bool GuardedHttpServer::process_and_close_socket(socket_t socket)
{
    if (t_refusing) {
        refuse(socket, 503,
               "more than " + std::to_string(limits.maxConnections) + " connections at once");
        return true;
    }
    ++open;
    LimitedStream stream(socket, limits, [this] { return stopping(); });
    t_stream = &stream;
    bool ok = true;
    for (size_t requests = 1;; ++requests) {
        const LimitedStream::Next next = stream.awaitRequest();
        if (next != LimitedStream::Next::Request)
            break;
        bool clientCloses = false;
        const bool last = requests >= keep_alive_max_count_ || stopping();
        ok = process_request(stream, last, clientCloses, nullptr);
        if (stream.limitStatus() != 0) {
            refuse(socket, stream.limitStatus(), stream.limitReason());
            socket = INVALID_SOCKET;
            break;
        }
        if (!ok || clientCloses || stream.closeAfter || last)
            break;
    }
    t_stream = nullptr;
    if (socket != INVALID_SOCKET)
        closeGently(socket, [this] { return stopping(); });
    --open;
    return ok;
}

void GuardedHttpServer::refuse(socket_t socket, int status, const std::string &why)
{
    writeAnswer(socket, status);
    if (refused) {
        std::string peer;
        int port = 0;
        pagesocket::endpoint(socket, true, peer, port);
        refused(status, why + " from " + peer);
    }
    closeGently(socket, [this] { return stopping(); });
}
