#include "auth/rate_limiter.h"

#include "common/api_error.h"

#include <algorithm>

namespace velto {

LoginRateLimiter::LoginRateLimiter(LoginLimits limits, const Clock &clock, std::chrono::milliseconds maxWait)
    : m_limits(limits)
    , m_clock(clock)
    , m_maxWait(maxWait)
{}

std::int64_t LoginRateLimiter::waitFor(Entries &entries, const std::string &key, int max, std::int64_t now)
{
    const auto found = entries.find(key);
    if (found == entries.end())
        return 0;
    std::deque<std::int64_t> &times = found->second.failures;
    const std::int64_t windowStart = now - m_limits.window.count();
    while (!times.empty() && times.front() <= windowStart)
        times.pop_front();
    if (static_cast<int>(times.size()) + found->second.pending < max)
        return 0;
    if (static_cast<int>(times.size()) < max)
        return -1; // up to the checks in progress
    // Allowed again once enough of the oldest failures have left the window.
    return std::max<std::int64_t>(1, times[times.size() - static_cast<std::size_t>(max)] +
                                         m_limits.window.count() - now);
}

std::int64_t LoginRateLimiter::begin(const std::string &account, const std::string &address)
{
    std::unique_lock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + m_maxWait;
    for (;;) {
        const std::int64_t now = m_clock.nowMs();
        const std::int64_t byAccount = waitFor(m_accounts, account, m_limits.maxFailuresPerAccount, now);
        const std::int64_t byAddress = waitFor(m_addresses, address, m_limits.maxFailuresPerAddress, now);
        if (byAccount > 0 || byAddress > 0)
            return std::max(byAccount, byAddress);
        if (byAccount == 0 && byAddress == 0) {
            ++m_accounts[account].pending;
            ++m_addresses[address].pending;
            return 0;
        }
        if (m_checkEnded.wait_until(lock, deadline) == std::cv_status::timeout)
            throw ApiError(503, "SERVER_BUSY", "服务器繁忙，请稍后再试", 1);
    }
}

void LoginRateLimiter::finish(const std::string &account, const std::string &address, bool succeeded)
{
    std::lock_guard lock(m_mutex);
    const std::int64_t now = m_clock.nowMs();
    Entry &byAccount = m_accounts[account];
    Entry &byAddress = m_addresses[address];
    byAccount.pending = std::max(0, byAccount.pending - 1);
    byAddress.pending = std::max(0, byAddress.pending - 1);
    if (succeeded) {
        byAccount.failures.clear();
    } else {
        byAccount.failures.push_back(now);
        byAddress.failures.push_back(now);
    }
    m_checkEnded.notify_all();
}

void LoginRateLimiter::cancel(const std::string &account, const std::string &address)
{
    std::lock_guard lock(m_mutex);
    m_accounts[account].pending = std::max(0, m_accounts[account].pending - 1);
    m_addresses[address].pending = std::max(0, m_addresses[address].pending - 1);
    m_checkEnded.notify_all();
}

void LoginRateLimiter::prune()
{
    std::lock_guard lock(m_mutex);
    const std::int64_t windowStart = m_clock.nowMs() - m_limits.window.count();
    for (Entries *entries : {&m_accounts, &m_addresses}) {
        std::erase_if(*entries, [windowStart](const auto &entry) {
            return entry.second.pending == 0 &&
                   (entry.second.failures.empty() || entry.second.failures.back() <= windowStart);
        });
    }
}

} // namespace velto
