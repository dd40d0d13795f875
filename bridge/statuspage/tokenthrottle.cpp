/*
 * Keeps one record per client address under a mutex. Each record holds the number of wrong tokens,
 * the time of the last wrong try and the time before which a new try is refused. waitFor reads the
 * record, wrongToken grows the pause and rightToken erases the record. forgetOld keeps the table
 * below kMostAddresses by dropping stale records, then the longest-quiet ones.
 */
#include "statuspage/tokenthrottle.h"

#include <algorithm>

namespace {

// Addresses kept at most: a guesser with a whole network behind it cannot grow the table
// without bound; beyond this the longest quiet is forgotten first.
constexpr size_t kMostAddresses = 4096;

} // namespace

std::chrono::milliseconds TokenThrottle::waitFor(const std::string &address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = records.find(address);
    // An unknown address, or one whose pause has passed, may try now.
    if (found == records.end() || found->second.nextTry <= now)
        return std::chrono::milliseconds(0);
    // Rounded up, so 1 ns still to wait is reported as 1 ms and never as zero.
    return std::chrono::ceil<std::chrono::milliseconds>(found->second.nextTry - now);
}

void TokenThrottle::wrongToken(const std::string &address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Trimming happens only when a new address would grow a full table.
    if (records.size() >= kMostAddresses && records.find(address) == records.end())
        forgetOld(now);
    Record &record = records[address];
    // After 15 minutes without a wrong try, the count starts again from zero.
    if (record.wrong > 0 && now - record.lastWrong >= kForgetAfter)
        record = Record();
    ++record.wrong;
    record.lastWrong = now;
    // From the fifth wrong try: the 5th waits 1 s, the 6th 2 s, the 7th 4 s, and the 11th would
    // wait 64 s, which the cap makes 60 s. The limit of 16 bounds the shift.
    if (record.wrong >= kFreeTries) {
        const int doublings = std::min(record.wrong - kFreeTries, 16);
        const auto pause =
            std::min<std::chrono::milliseconds>(kFirstPause * (1LL << doublings), kLongestPause);
        record.nextTry = now + pause;
    }
}

void TokenThrottle::rightToken(const std::string &address)
{
    std::lock_guard<std::mutex> lock(mutex);
    records.erase(address);
}

void TokenThrottle::forgetOld(Clock::time_point now)
{
    for (auto it = records.begin(); it != records.end();)
        it = now - it->second.lastWrong >= kForgetAfter ? records.erase(it) : std::next(it);
    // Stale records are dropped first. If the table is still full, the quietest records go one at
    // a time.
    while (records.size() >= kMostAddresses) {
        const auto oldest =
            std::min_element(records.begin(), records.end(), [](const auto &a, const auto &b) {
                return a.second.lastWrong < b.second.lastWrong;
            });
        records.erase(oldest);
    }
}
