// Each user's Pixiv cookie, sealed with the service key before it reaches the database. The cookie
// itself never leaves the service again: answers carry only its status and a short fingerprint.
#pragma once

#include "common/clock.h"
#include "auth/crypto.h"
#include "storage/database.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velto {

struct CookieStatus {
    bool bound = false;
    std::optional<std::string> pixivUserId;
    std::optional<std::string> fingerprint;
    std::optional<std::int64_t> updatedAtMs;

    nlohmann::json toJson() const;
};

class CookieVault {
public:
    static constexpr std::size_t kMaxLength = 4096;

    CookieVault(Database &database, const crypto::MasterKey &key, const Clock &clock);

    CookieStatus status(std::int64_t userId);
    // Throws ApiError 422 for an empty, oversized or malformed cookie.
    CookieStatus save(std::int64_t userId, const std::string &cookie);
    void remove(std::int64_t userId);
    // The stored cookie in clear, for fetching on the user's behalf.
    std::optional<std::string> reveal(std::int64_t userId);

    // The part of PHPSESSID before "_", which is the Pixiv user ID; a text without "=" is taken as
    // the PHPSESSID value itself.
    static std::optional<std::string> pixivUserIdOf(const std::string &cookie);

private:
    Database &m_database;
    const crypto::MasterKey &m_key;
    const Clock &m_clock;
};

} // namespace velto
