// Each user's recently resolved artworks: the last 20 distinct ones, newest first.
#pragma once

#include "common/clock.h"
#include "storage/database.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velto {

struct HistoryEntry {
    std::string pixivId;
    std::int64_t lastUsedAtMs = 0;
    std::string title;
    std::string authorName;
};

class History {
public:
    static constexpr int kLimit = 20;

    History(Database &database, const Clock &clock);
    void record(std::int64_t userId, const std::string &pixivId, const std::string &title = {},
                const std::string &authorName = {});
    // The newest kLimit entries.
    std::vector<HistoryEntry> recent(std::int64_t userId);
    // Drops every user's entries past the newest kLimit.
    void trim();

private:
    Database &m_database;
    const Clock &m_clock;
};

} // namespace velto
