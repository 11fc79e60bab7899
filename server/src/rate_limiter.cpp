#include "rate_limiter.h"

#include <algorithm>
#include <cctype>

namespace velto {

namespace {

std::string accountKey(const std::string &account)
{
    std::string key = account;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key;
}

} // namespace

LoginRateLimiter::LoginRateLimiter(LoginLimits limits, const Clock &clock)
    : m_limits(limits)
    , m_clock(clock)
{}

std::int64_t LoginRateLimiter::waitFor(Failures &failures, const std::string &key, int max, std::int64_t now)
{
    const auto found = failures.find(key);
    if (found == failures.end())
        return 0;
    std::deque<std::int64_t> &times = found->second;
    const std::int64_t windowStart = now - m_limits.window.count();
    while (!times.empty() && times.front() <= windowStart)
        times.pop_front();
    if (static_cast<int>(times.size()) < max)
        return 0;
    // Allowed again once enough of the oldest failures have left the window.
    return times[times.size() - static_cast<std::size_t>(max)] + m_limits.window.count() - now;
}

std::int64_t LoginRateLimiter::retryAfterMs(const std::string &account, const std::string &address)
{
    std::lock_guard lock(m_mutex);
    const std::int64_t now = m_clock.nowMs();
    return std::max(waitFor(m_accounts, accountKey(account), m_limits.maxFailuresPerAccount, now),
                    waitFor(m_addresses, address, m_limits.maxFailuresPerAddress, now));
}

void LoginRateLimiter::recordFailure(const std::string &account, const std::string &address)
{
    std::lock_guard lock(m_mutex);
    const std::int64_t now = m_clock.nowMs();
    m_accounts[accountKey(account)].push_back(now);
    m_addresses[address].push_back(now);
}

void LoginRateLimiter::recordSuccess(const std::string &account)
{
    std::lock_guard lock(m_mutex);
    m_accounts.erase(accountKey(account));
}

void LoginRateLimiter::prune()
{
    std::lock_guard lock(m_mutex);
    const std::int64_t windowStart = m_clock.nowMs() - m_limits.window.count();
    for (Failures *failures : {&m_accounts, &m_addresses}) {
        std::erase_if(*failures, [windowStart](const auto &entry) {
            return entry.second.empty() || entry.second.back() <= windowStart;
        });
    }
}

} // namespace velto
