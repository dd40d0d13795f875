#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

// Slows down guessing the resend token, one client address at a time. An address may get the
// token wrong a few times (a typo on a phone); after that each further try waits for a pause
// that doubles with every wrong one, up to a minute, and a try before its pause is over is
// refused without being checked. Other addresses are not slowed, so the official with the right
// token is served whatever a guesser does, and the address's count is forgotten after a quarter
// of an hour without a wrong try, or at once with the right token. Safe to use from any thread.
class TokenThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kFreeTries = 5;
    static constexpr std::chrono::milliseconds kFirstPause{1000};
    static constexpr std::chrono::milliseconds kLongestPause{60000};
    static constexpr std::chrono::minutes kForgetAfter{15};

    // How long the address must still wait before a try of it is checked; zero: now.
    std::chrono::milliseconds waitFor(const std::string &address, Clock::time_point now);
    std::chrono::milliseconds waitFor(const std::string &address)
    {
        return waitFor(address, Clock::now());
    }
    void wrongToken(const std::string &address, Clock::time_point now);
    void wrongToken(const std::string &address) { wrongToken(address, Clock::now()); }
    void rightToken(const std::string &address);

private:
    struct Record
    {
        int wrong = 0;
        Clock::time_point nextTry;
        Clock::time_point lastWrong;
    };
    void forgetOld(Clock::time_point now);

    std::mutex mutex;
    std::unordered_map<std::string, Record> records;
};
