// Counts failed sign-ins per account and per client address within a sliding window, so that
// password guessing is slowed down without locking anyone out for good.
#pragma once

#include "clock.h"
#include "settings.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velto {

class LoginRateLimiter {
public:
    LoginRateLimiter(LoginLimits limits, const Clock &clock);

    // Milliseconds until another attempt is allowed; 0 when one is allowed now.
    std::int64_t retryAfterMs(const std::string &account, const std::string &address);
    void recordFailure(const std::string &account, const std::string &address);
    // A correct password clears the account's failures; the address keeps its count.
    void recordSuccess(const std::string &account);
    // Drops entries whose failures have all left the window.
    void prune();

private:
    using Failures = std::unordered_map<std::string, std::deque<std::int64_t>>;
    std::int64_t waitFor(Failures &failures, const std::string &key, int max, std::int64_t now);

    LoginLimits m_limits;
    const Clock &m_clock;
    std::mutex m_mutex;
    Failures m_accounts;
    Failures m_addresses;
};

} // namespace velto
