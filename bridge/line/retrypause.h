#pragma once

#include <QString>

#include <chrono>

// A pause as the log and the operator read it, in seconds: "2", "0.5".
inline QString secondsText(std::chrono::milliseconds pause)
{
    return QString::number(pause.count() / 1000.0);
}

// The pause before the next attempt: the first one after a failure, twice as long after each
// further failure, never longer than the longest. A peer that stays away costs an attempt every
// few seconds, and one that comes back is found again within a second or two at first.
class RetryPause
{
public:
    RetryPause(std::chrono::milliseconds first, std::chrono::milliseconds longest)
        : first(first), longest(longest < first ? first : longest), upcoming(first)
    {
    }

    // The pause to wait now; the one after it is longer.
    std::chrono::milliseconds next()
    {
        const std::chrono::milliseconds pause = upcoming;
        upcoming = pause * 2 < longest ? pause * 2 : longest;
        return pause;
    }

    // After a success the next failure starts again from the first pause.
    void reset() { upcoming = first; }

private:
    std::chrono::milliseconds first;
    std::chrono::milliseconds longest;
    std::chrono::milliseconds upcoming;
};
