#include "statuspage/refusaltally.h"

#include <vector>

namespace {

// A flood from a whole network is counted without keeping every address it came from.
constexpr size_t kAddressesKept = 1024;

} // namespace

RefusalTally::RefusalTally(Write write, std::chrono::milliseconds window)
    : write(std::move(write)), window(window)
{
}

void RefusalTally::note(const std::string &cause, const std::string &address, Clock::time_point now)
{
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(mutex);
        flushLocked(now);
        const auto found = causes.find(cause);
        if (found == causes.end()) {
            // Nothing of this cause within the last minute: said at once.
            causes[cause].windowStart = now;
            lines.push_back(cause + " from " + address);
        } else {
            Count &count = found->second;
            ++count.total;
            const auto known = count.byAddress.find(address);
            if (known != count.byAddress.end())
                ++known->second;
            else if (count.byAddress.size() < kAddressesKept)
                count.byAddress.emplace(address, 1);
            else
                ++count.elsewhere;
        }
    }
    for (const std::string &line : lines)
        write(line);
}

void RefusalTally::flush(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex);
    flushLocked(now);
}

void RefusalTally::flushLocked(Clock::time_point now)
{
    for (auto it = causes.begin(); it != causes.end();) {
        Count &count = it->second;
        if (now - count.windowStart < window) {
            ++it;
            continue;
        }
        if (count.total == 0) {
            it = causes.erase(it);
            continue;
        }
        std::string most;
        long long mostCount = 0;
        for (const auto &[address, n] : count.byAddress) {
            if (n > mostCount) {
                most = address;
                mostCount = n;
            }
        }
        const size_t addresses = count.byAddress.size();
        std::string line = it->first + ": " + std::to_string(count.total) +
                           " more in the last minute, from " + std::to_string(addresses) +
                           (count.elsewhere > 0 ? " or more" : "") +
                           (addresses == 1 ? " address" : " addresses") + ", most from " + most +
                           " (" + std::to_string(mostCount) + ")";
        // Written outside the lock would reorder lines; the writer only logs.
        write(line);
        // The next line of this cause comes a minute after this one at the earliest.
        count = Count();
        count.windowStart = now;
        ++it;
    }
}
