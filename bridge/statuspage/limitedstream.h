#pragma once

#include "statuspage/guardedhttpserver.h"
#include "statuspage/pagesocket.h"
#include "statuspage/requesthead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

// The reading side of one status page connection: the head of each request read and checked
// before cpp-httplib sees it, and the answers the server gives without the library.

namespace pageconnection {

using Clock = std::chrono::steady_clock;

// How often a wait looks whether the server is being stopped: stopping it must not wait for an
// idle client's 60 s.
constexpr int kStopCheckMs = 200;

// What a connection is doing, as the accepting thread reads it when it looks for one to close.
enum ConnectionState : int
{
    Idle,     // waiting for a request's first byte
    Reading,  // a request's head under way
    Answering // a request's head read and checked: its body is read and it is answered
};

long long sinceStart(Clock::time_point when);

// A complete answer with this status and no more, for a connection that is then closed.
std::string answerText(int status);
void writeAnswer(socket_t socket, int status);

// Gives the client the chance to read the last answer before its connection is closed: sending
// ends, what the client still sends is read away until it closes too, the linger time is over or
// the server stops. The caller closes the socket.
void lingerForTheLastAnswer(socket_t socket, const std::function<bool()> &stopping);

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

} // namespace pageconnection
