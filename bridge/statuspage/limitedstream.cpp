/*
 * Builds the complete answers the server sends without cpp-httplib and closes connections gently.
 * answerText composes a closing HTTP/1.1 answer. writeAnswer pushes it out over as many sends as
 * needed. lingerForTheLastAnswer then ends sending and drains the client until it closes, kLinger
 * passes or stopping() turns true.
 */
#include "statuspage/limitedstream.h"

#include "statuspage/pagesocket.h"

#include <algorithm>

namespace pageconnection {

namespace {

// A connection being closed gets this long to read its last answer (its unread bytes are read
// away meanwhile, so that the close does not reset the connection before the client read it).
constexpr std::chrono::milliseconds kLinger{2000};

// Statuses not listed fall to the default phrase, which is how 503 gets its text.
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

} // namespace

// Milliseconds on the steady clock, not wall time: only differences mean anything, as when admit
// compares now with lastHeard.
long long sinceStart(Clock::time_point when)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

std::string answerText(int status)
{
    // For 413 the line is "413 Content Too Large", 21 bytes, so the body with its newline is 22
    // and Content-Length says 22.
    const std::string line = std::to_string(status) + " " + reasonPhrase(status);
    const std::string body = line + "\n";
    return "HTTP/1.1 " + line + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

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
        // Capped so stopping() is checked again within kStopCheckMs: with 1500 ms left, each wait
        // lasts 200.
        const pagesocket::Wait wait = pagesocket::waitReadable(
            socket, static_cast<int>(std::min<long long>(left.count(), kStopCheckMs)));
        // A receive of 0 means the client closed its side too, so lingering has done its job.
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
        // A failed send gives up quietly; the caller still lingers and closes the socket.
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

} // namespace pageconnection
