#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// The log's account of what the status page refused: one line per cause and minute however many
// clients it refused, so that a flood of connections or wrong tokens cannot flood the log. The
// first refusal of a cause is written at once, naming its client; the others within the minute
// are counted and written as one line when the minute is over, with how many addresses they came
// from and the address most of them came from. Safe to use from any thread.
class RefusalTally
{
public:
    using Clock = std::chrono::steady_clock;
    using Write = std::function<void(const std::string &line)>;

    explicit RefusalTally(Write write, std::chrono::milliseconds window = std::chrono::minutes(1));

    // cause: in the bridge's words ("refused a resend without the right token"), the same text
    // for every refusal it stands for; address: the client's.
    void note(const std::string &cause, const std::string &address, Clock::time_point now);
    void note(const std::string &cause, const std::string &address)
    {
        note(cause, address, Clock::now());
    }
    // Writes the count of each cause whose minute is over.
    void flush(Clock::time_point now);
    void flush() { flush(Clock::now()); }

private:
    struct Count
    {
        Clock::time_point windowStart;
        long long total = 0;
        std::map<std::string, long long> byAddress; // at most kAddressesKept
        long long elsewhere = 0;                    // from addresses beyond those
    };
    void flushLocked(Clock::time_point now);

    Write write;
    std::chrono::milliseconds window;
    std::mutex mutex;
    std::map<std::string, Count> causes;
};
