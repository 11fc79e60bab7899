/*
 * Limits failed sign-ins per account and per address, with the counts kept in database tables
 * rather than in this object. An attempt starts with begin(), which either records a running check
 * and returns 0 or returns how many milliseconds to wait. After a 0 the caller owes one call:
 * finish() with the outcome, or cancel() when there is none. Running checks count as if they would
 * fail, so an attempt that might exceed the limit waits for them to end.
 */
#include "auth/rate_limiter.h"

#include "common/api_error.h"

#include <algorithm>
#include <vector>

namespace velto {

namespace {

// How often an attempt waiting for checks of other instances asks again.
constexpr auto kPoll = std::chrono::milliseconds(25);

} // namespace

LoginRateLimiter::LoginRateLimiter(Database &database, LoginLimits limits, const Clock &clock,
                                   std::chrono::milliseconds maxWait)
    : m_database(database)
    , m_limits(limits)
    , m_clock(clock)
    , m_maxWait(maxWait)
{}

// Returns 0 to go ahead, -1 to wait for running checks, or the milliseconds until allowed. With
// max 5, 3 failures and 1 check give 0, 3 and 2 give -1, and 5 failures give a time. Needs max of
// at least 1, since the index below relies on a failure being there.
std::int64_t LoginRateLimiter::verdict(Connection &connection, bool byAccount, const std::string &key,
                                       int max, std::int64_t now)
{
    std::vector<std::int64_t> failures;
    {
        Statement select = connection.prepare(
            "SELECT at FROM login_failures WHERE scope = ? AND key = ? AND at > ? ORDER BY at");
        select.bind(1, byAccount ? "account" : "address").bind(2, key).bind(3, now - m_limits.window.count());
        while (select.step())
            failures.push_back(select.integer(0));
    }
    std::int64_t pending = 0;
    {
        Statement count =
            connection.prepare(byAccount ? "SELECT COUNT(*) FROM login_checks WHERE account = ?"
                                         : "SELECT COUNT(*) FROM login_checks WHERE address = ?");
        count.bind(1, key);
        if (count.step())
            pending = count.integer(0);
    }
    const auto failed = static_cast<std::int64_t>(failures.size());
    if (failed + pending < max)
        return 0;
    if (failed < max)
        return -1;
    // Allowed again once enough of the oldest failures have left the window.
    return std::max<std::int64_t>(1, failures[static_cast<std::size_t>(failed - max)] +
                                         m_limits.window.count() - now);
}

std::int64_t LoginRateLimiter::begin(const std::string &account, const std::string &address)
{
    // Measured on the steady clock, so changes to the wall clock neither stretch nor cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + m_maxWait;
    for (;;) {
        {
            const std::int64_t now = m_clock.nowMs();
            auto connection = m_database.acquire();
            Transaction transaction(*connection);
            // verdict() counts checks without looking at their expiry, so lost ones must go first.
            connection->prepare("DELETE FROM login_checks WHERE expires_at <= ?").bind(1, now).run();
            const std::int64_t byAccount =
                verdict(*connection, true, account, m_limits.maxFailuresPerAccount, now);
            const std::int64_t byAddress =
                verdict(*connection, false, address, m_limits.maxFailuresPerAddress, now);
            if (byAccount == 0 && byAddress == 0) {
                // Outlives any wait and check of a live instance; after it, the check was lost.
                const std::int64_t expires = now + m_maxWait.count() + 60'000;
                connection
                    ->prepare("INSERT INTO login_checks (account, address, expires_at) VALUES (?, ?, ?)")
                    .bind(1, account)
                    .bind(2, address)
                    .bind(3, expires)
                    .run();
            }
            transaction.commit();
            // A known waiting time wins over -1: 30'000 for the account and -1 for the address
            // return 30'000 at once. No check was recorded then, so there is none to finish.
            if (byAccount > 0 || byAddress > 0)
                return std::max(byAccount, byAddress);
            if (byAccount == 0 && byAddress == 0)
                return 0;
        }
        std::unique_lock lock(m_mutex);
        if (std::chrono::steady_clock::now() >= deadline)
            throw ApiError(503, "SERVER_BUSY", "服务器繁忙，请稍后再试", 1);
        // The connection is released by now, so waiting holds none. A check that ended just before
        // this line is not signalled again, but the poll limits the delay to 25 ms.
        m_checkEnded.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kPoll));
    }
}

void LoginRateLimiter::endCheck(Connection &connection, const std::string &account,
                                const std::string &address)
{
    // Several checks may run for the same account and address; each ending removes one row, not
    // all of them.
    connection
        .prepare("DELETE FROM login_checks WHERE id = "
                 "(SELECT id FROM login_checks WHERE account = ? AND address = ? LIMIT 1)")
        .bind(1, account)
        .bind(2, address)
        .run();
}

void LoginRateLimiter::finish(const std::string &account, const std::string &address, bool succeeded)
{
    {
        const std::int64_t now = m_clock.nowMs();
        auto connection = m_database.acquire();
        Transaction transaction(*connection);
        // Shares a transaction with the failure rows, so the attempt does not drop out of the
        // count between the two.
        endCheck(*connection, account, address);
        if (succeeded) {
            // Failures of the address stay, so signing in to one account does not clear guesses
            // made at others.
            connection->prepare("DELETE FROM login_failures WHERE scope = 'account' AND key = ?")
                .bind(1, account)
                .run();
        } else {
            connection->prepare("INSERT INTO login_failures (scope, key, at) VALUES ('account', ?, ?)")
                .bind(1, account)
                .bind(2, now)
                .run();
            connection->prepare("INSERT INTO login_failures (scope, key, at) VALUES ('address', ?, ?)")
                .bind(1, address)
                .bind(2, now)
                .run();
        }
        transaction.commit();
    }
    // Comes after the commit, so that woken attempts count the new state.
    std::lock_guard lock(m_mutex);
    m_checkEnded.notify_all();
}

void LoginRateLimiter::cancel(const std::string &account, const std::string &address)
{
    {
        auto connection = m_database.acquire();
        endCheck(*connection, account, address);
    }
    std::lock_guard lock(m_mutex);
    m_checkEnded.notify_all();
}

void LoginRateLimiter::prune()
{
    const std::int64_t now = m_clock.nowMs();
    auto connection = m_database.acquire();
    // The same boundary as in verdict(): a failure exactly one window old no longer counts.
    connection->prepare("DELETE FROM login_failures WHERE at <= ?")
        .bind(1, now - m_limits.window.count())
        .run();
    connection->prepare("DELETE FROM login_checks WHERE expires_at <= ?").bind(1, now).run();
}

} // namespace velto
