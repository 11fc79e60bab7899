#include "storage/history.h"

namespace velto {

History::History(Database &database, const Clock &clock)
    : m_database(database)
    , m_clock(clock)
{}

void History::record(std::int64_t userId, const std::string &pixivId, const std::string &title,
                     const std::string &authorName)
{
    auto connection = m_database.acquire();
    // seq orders entries resolved within the same millisecond; two resolves racing on another
    // instance may share one, which only leaves their order to chance. Entries past the limit are
    // trimmed by the housekeeping, not here: the list never shows them.
    connection
        ->prepare(
            "INSERT INTO history (user_id, pixiv_id, last_used_at, seq, title, author_name) "
            "VALUES (?1, ?2, ?3, (SELECT COALESCE(MAX(seq), 0) + 1 FROM history WHERE user_id = ?1), ?4, ?5) "
            "ON CONFLICT (user_id, pixiv_id) DO UPDATE SET last_used_at = excluded.last_used_at, "
            "seq = excluded.seq, title = excluded.title, author_name = excluded.author_name")
        .bind(1, userId)
        .bind(2, pixivId)
        .bind(3, m_clock.nowMs())
        .bind(4, title)
        .bind(5, authorName)
        .run();
}

void History::trim()
{
    auto connection = m_database.acquire();
    connection
        ->prepare("DELETE FROM history WHERE (user_id, pixiv_id) IN (SELECT user_id, pixiv_id FROM "
                  "(SELECT user_id, pixiv_id, ROW_NUMBER() OVER (PARTITION BY user_id ORDER BY last_used_at DESC, "
                  "seq DESC) AS place FROM history) AS ranked WHERE place > ?)")
        .bind(1, kLimit)
        .run();
}

std::vector<HistoryEntry> History::recent(std::int64_t userId)
{
    auto connection = m_database.acquire();
    Statement statement = connection->prepare(
        "SELECT pixiv_id, last_used_at, title, author_name FROM history WHERE user_id = ? "
        "ORDER BY last_used_at DESC, seq DESC LIMIT ?");
    statement.bind(1, userId).bind(2, kLimit);
    std::vector<HistoryEntry> entries;
    while (statement.step())
        entries.push_back({statement.text(0), statement.integer(1), statement.text(2), statement.text(3)});
    return entries;
}

} // namespace velto
