/*
 * Keeps one sealed Pixiv cookie per user in the pixiv_cookies table. save trims and checks the
 * text, derives the Pixiv user ID and a fingerprint, seals the cookie and writes them as one row.
 * status reads only the unsealed columns, while reveal is the one method that opens the sealed
 * one. Each of these calls takes a database connection for its own duration.
 */
#include "pixiv/cookie_vault.h"

#include "common/api_error.h"
#include "common/time_format.h"

#include <algorithm>
#include <string_view>

namespace velto {

namespace {

std::string_view trim(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// Unset fields are left out instead of sent as null, so a user without a cookie gets just
// {"bound": false}.
nlohmann::json CookieStatus::toJson() const
{
    nlohmann::json object = {{"bound", bound}};
    if (pixivUserId)
        object["pixivUserId"] = *pixivUserId;
    if (fingerprint)
        object["cookieFingerprint"] = *fingerprint;
    if (updatedAtMs)
        object["updatedAt"] = isoUtc(*updatedAtMs);
    return object;
}

// Only references are kept, so database, key and clock must outlive the vault.
CookieVault::CookieVault(Database &database, const crypto::MasterKey &key, const Clock &clock)
    : m_database(database)
    , m_key(key)
    , m_clock(clock)
{}

std::optional<std::string> CookieVault::pixivUserIdOf(const std::string &cookie)
{
    std::string_view rest = cookie;
    std::optional<std::string_view> session;
    if (rest.find('=') == std::string_view::npos) {
        session = trim(rest);
    } else {
        // The loop does not stop at a match, so the last PHPSESSID wins if there are several.
        // "a=1; PHPSESSID=123_abc" gives the session "123_abc" and from it the ID "123".
        while (!rest.empty()) {
            const auto semicolon = rest.find(';');
            const std::string_view pair = trim(rest.substr(0, semicolon));
            const auto equals = pair.find('=');
            if (equals != std::string_view::npos &&
                equalsIgnoringCase(trim(pair.substr(0, equals)), "PHPSESSID"))
                session = trim(pair.substr(equals + 1));
            if (semicolon == std::string_view::npos)
                break;
            rest.remove_prefix(semicolon + 1);
        }
    }
    if (!session)
        return std::nullopt;
    const auto underscore = session->find('_');
    // The part before "_" must be 1 to 64 characters long; otherwise the ID counts as unknown.
    if (underscore == std::string_view::npos || underscore == 0 || underscore > 64)
        return std::nullopt;
    return std::string(session->substr(0, underscore));
}

CookieStatus CookieVault::status(std::int64_t userId)
{
    auto connection = m_database.acquire();
    Statement lookup = connection->prepare(
        "SELECT fingerprint, pixiv_user_id, updated_at FROM pixiv_cookies WHERE user_id = ?");
    lookup.bind(1, userId);
    CookieStatus status;
    if (!lookup.step())
        return status;
    status.bound = true;
    status.fingerprint = lookup.text(0);
    // Null when save could not find an ID in the cookie; the cookie counts as bound all the same.
    if (!lookup.isNull(1))
        status.pixivUserId = lookup.text(1);
    status.updatedAtMs = lookup.integer(2);
    return status;
}

CookieStatus CookieVault::save(std::int64_t userId, const std::string &cookie)
{
    const std::string value(trim(cookie));
    // Trimming comes first, so a line break pasted at the end is neither counted in the length nor
    // refused as a control character below.
    if (value.empty())
        throw ApiError(422, "COOKIE_REQUIRED", "请输入 Pixiv Cookie");
    if (value.size() > kMaxLength)
        throw ApiError(422, "COOKIE_TOO_LONG", "Cookie 过长，请只粘贴 pixiv.net 的 Cookie");
    // Taking each byte as unsigned matters: as a signed char, a byte from 0x80 up would be
    // negative and wrongly fall under 0x20.
    if (std::any_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
        throw ApiError(422, "COOKIE_INVALID", "Cookie 含有无效字符");

    // Filled from the very values bound below, so the caller gets the stored state without a
    // second query.
    CookieStatus status;
    status.bound = true;
    status.pixivUserId = pixivUserIdOf(value);
    status.fingerprint = m_key.fingerprint(value, 6);
    status.updatedAtMs = m_clock.nowMs();

    auto connection = m_database.acquire();
    // A second save replaces all columns of the user's row, so an old ID or fingerprint cannot
    // stay behind beside a new cookie.
    Statement upsert = connection->prepare(
        "INSERT INTO pixiv_cookies (user_id, sealed, fingerprint, pixiv_user_id, updated_at) VALUES (?, ?, "
        "?, ?, ?) "
        "ON CONFLICT (user_id) DO UPDATE SET sealed = excluded.sealed, fingerprint = excluded.fingerprint, "
        "pixiv_user_id = excluded.pixiv_user_id, updated_at = excluded.updated_at");
    upsert.bind(1, userId).bindBlob(2, m_key.seal(value)).bind(3, *status.fingerprint);
    status.pixivUserId ? upsert.bind(4, *status.pixivUserId) : upsert.bindNull(4);
    upsert.bind(5, *status.updatedAtMs).run();
    return status;
}

// Without a stored cookie the DELETE matches no row and changes nothing.
void CookieVault::remove(std::int64_t userId)
{
    auto connection = m_database.acquire();
    connection->prepare("DELETE FROM pixiv_cookies WHERE user_id = ?").bind(1, userId).run();
}

// Gives nullopt when the user has no row, which callers must tell apart from a cookie.
std::optional<std::string> CookieVault::reveal(std::int64_t userId)
{
    auto connection = m_database.acquire();
    Statement lookup = connection->prepare("SELECT sealed FROM pixiv_cookies WHERE user_id = ?");
    lookup.bind(1, userId);
    if (!lookup.step())
        return std::nullopt;
    return m_key.open(lookup.blob(0));
}

} // namespace velto
