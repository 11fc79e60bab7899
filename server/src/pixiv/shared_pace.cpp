/*
 * Keeps one row per key with the wall-clock millisecond at which its next request may go. takeTurn
 * reads and advances that time in one transaction, holdOff moves it only later, and prune drops
 * rows long past.
 */
#include "pixiv/shared_pace.h"

#include <algorithm>

namespace velto {

namespace {

std::int64_t wallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::int64_t SharedPace::takeTurn(const std::string &key, std::chrono::milliseconds interval)
{
    auto connection = m_database.acquire();
    Transaction transaction(*connection);
    std::int64_t next = 0;
    {
        Statement select = connection->prepare("SELECT next_at FROM pixiv_pacing WHERE key = ?");
        select.bind(1, key);
        if (select.step())
            next = select.integer(0);
    }
    // An idle key goes at once, a busy one queues: at 5000 with 5400 stored and an interval of
    // 1000, the turn is 5400 and 6400 is stored.
    const std::int64_t turn = std::max(wallClockMs(), next);
    connection
        ->prepare("INSERT INTO pixiv_pacing (key, next_at) VALUES (?1, ?2) "
                  "ON CONFLICT (key) DO UPDATE SET next_at = excluded.next_at")
        .bind(1, key)
        .bind(2, turn + interval.count())
        .run();
    transaction.commit();
    return turn;
}

void SharedPace::holdOff(const std::string &key, std::int64_t notBeforeMs)
{
    auto connection = m_database.acquire();
    // The WHERE keeps the later time, so a short hold never pulls forward turns already handed
    // out.
    connection
        ->prepare("INSERT INTO pixiv_pacing (key, next_at) VALUES (?1, ?2) "
                  "ON CONFLICT (key) DO UPDATE SET next_at = excluded.next_at "
                  "WHERE pixiv_pacing.next_at < excluded.next_at")
        .bind(1, key)
        .bind(2, notBeforeMs)
        .run();
}

void SharedPace::prune()
{
    auto connection = m_database.acquire();
    // A past row and a missing one give the same turn, now.
    connection->prepare("DELETE FROM pixiv_pacing WHERE next_at < ?")
        .bind(1, wallClockMs() - 3'600'000)
        .run();
}

} // namespace velto
