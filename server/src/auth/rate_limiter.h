// Counts failed sign-ins per account and per client address within a sliding window, so that
// password guessing is slowed down without locking anyone out for good. A check in progress counts
// as a failure until it ends, so that parallel guesses get no more checks than the limit allows.
//
// The counts live in the database, so that every instance sharing it enforces one limit: each
// decision is one write transaction, which the database serialises across instances. A check whose
// instance vanished stops counting after a while.
#pragma once

#include "common/clock.h"
#include "config/settings.h"
#include "storage/database.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace velto {

class LoginRateLimiter {
public:
    // `maxWait`: how long an attempt may wait for checks in progress to decide whether it may run.
    LoginRateLimiter(Database &database, LoginLimits limits, const Clock &clock,
                     std::chrono::milliseconds maxWait = std::chrono::seconds(10));

    // Reserves one password check for the account (however it was named: pass the same key for
    // every spelling) and the address. Returns 0 when the check may run now, and then finish()
    // must follow; otherwise the milliseconds until another attempt is allowed. When only checks
    // still running stand between an attempt and the limit, it waits for their outcome: they may
    // succeed, and more checks than the limit must never run. Throws ApiError 503 when they take
    // longer than `maxWait` to decide.
    std::int64_t begin(const std::string &account, const std::string &address);
    // Ends a check begun above. A correct password clears the account's failures; the address
    // keeps its count.
    void finish(const std::string &account, const std::string &address, bool succeeded);
    // Gives back a reservation whose check did not run.
    void cancel(const std::string &account, const std::string &address);
    // Drops failures that have left the window and checks whose instance went away.
    void prune();

private:
    // 0: room for one more check; -1: up to the checks in progress; otherwise the milliseconds
    // until the oldest failures leave the window.
    std::int64_t verdict(Connection &connection, bool byAccount, const std::string &key, int max,
                         std::int64_t now);
    void endCheck(Connection &connection, const std::string &account, const std::string &address);

    Database &m_database;
    LoginLimits m_limits;
    const Clock &m_clock;
    std::chrono::milliseconds m_maxWait;
    // Wakes attempts of this instance when one of its checks ends; checks of other instances are
    // noticed by asking again after a short while.
    std::mutex m_mutex;
    std::condition_variable m_checkEnded;
};

} // namespace velto
