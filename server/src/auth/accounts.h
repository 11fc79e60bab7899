// Users, sessions and tokens. Access and refresh tokens are opaque random values that the database
// knows only by their hashes; every renewal rotates the refresh token, and presenting a rotated one
// again ends its whole session.
#pragma once

#include "common/clock.h"
#include "storage/database.h"
#include "config/settings.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

namespace velto {

struct User {
    std::int64_t id = 0;
    std::string username;
    std::optional<std::string> email;
    std::optional<std::string> nickname;
    std::string role;

    nlohmann::json toJson() const;
};

struct IssuedTokens {
    User user;
    std::string accessToken;
    std::int64_t accessExpiresInSeconds = 0;
    std::string refreshToken;
    std::int64_t refreshExpiresAtMs = 0;

    nlohmann::json toJson() const;
};

struct AuthContext {
    User user;
    std::int64_t sessionId = 0;
};

enum class TokenCheck { Valid, Missing, Expired, Invalid };

// The only client allowed to take part in quick login.
inline constexpr const char *kQuickLoginClientId = "velto-pid";

// Lets a bounded number of password hashes run at once. Each takes tens of megabytes and a
// processor for a good fraction of a second; unbounded, a flood of sign-ins would take all of both.
// The others wait their turn, within limits: past them the caller is told to come back later.
class HashingSlots {
public:
    HashingSlots(int slots, int maxWaiting, std::chrono::milliseconds maxWait);

    // Runs `work` in a slot. Throws ApiError 503 when too many are waiting already or no slot
    // came free in time.
    void run(const std::function<void()> &work);
    // The most hashes that ever ran at once.
    int peak() const;

private:
    const int m_slots;
    const int m_maxWaiting;
    const std::chrono::milliseconds m_maxWait;
    mutable std::mutex m_mutex;
    std::condition_variable m_free;
    int m_running = 0;
    int m_waiting = 0;
    int m_peak = 0;
};

class Accounts {
public:
    Accounts(Database &database, const Settings &settings, const Clock &clock);

    // Throws ApiError 409 when the name or address is taken.
    User createUser(const std::string &username, const std::optional<std::string> &email,
                    const std::optional<std::string> &nickname, const std::string &password);
    std::optional<User> findByUsername(const std::string &username);
    void setPassword(std::int64_t userId, const std::string &password);

    // The user whose name or e-mail address and password these are. Takes about the same time for
    // an unknown account as for a wrong password.
    std::optional<User> verifyCredentials(const std::string &identifier, const std::string &password);
    // What the sign-in limit counts under: the account the identifier names, whether by user name
    // or e-mail address and in whatever case, or the identifier itself when it names none.
    std::string signInKey(const std::string &identifier);
    const HashingSlots &hashing() const { return m_hashing; }

    IssuedTokens startSession(const User &user, bool remember);
    // Throws ApiError 401 for an unknown, expired, revoked or already rotated token.
    IssuedTokens refresh(const std::string &refreshToken);
    // Ends the session of either token; unknown tokens are ignored.
    void logout(const std::optional<std::string> &refreshToken,
                const std::optional<std::string> &accessToken);
    TokenCheck authenticate(const std::string &accessToken, AuthContext &context);
    // Valid only for a token checked against the database a moment ago and not yet expired; never
    // waits for the database. Anything else is for authenticate() to decide.
    bool authenticateFromMemory(const std::string &accessToken, AuthContext &context);

    std::string issueCode(const User &user, const std::string &clientId, const std::string &challenge);
    // Throws ApiError: 403 for another client, 400 for an unknown, expired or used code or a
    // verifier that does not match the challenge.
    IssuedTokens exchangeCode(const std::string &code, const std::string &clientId,
                              const std::string &verifier, bool remember);

    // Removes expired tokens, codes and finished sessions.
    void cleanup();

private:
    IssuedTokens issuePair(Connection &connection, const User &user, std::int64_t sessionId, bool remember);
    // Call after every committed revocation.
    void forgetValidatedTokens();
    std::int64_t newSession(Connection &connection, std::int64_t userId, bool remember);
    std::optional<User> userById(Connection &connection, std::int64_t id);

    std::string hash(const std::string &password);

    Database &m_database;
    const Settings &m_settings;
    const Clock &m_clock;
    HashingSlots m_hashing;
    // Made on first need: hashing costs as much as a sign-in, which start-up should not pay.
    const std::string &dummyHash();
    std::once_flag m_dummyOnce;
    std::string m_dummyHash;

    // Access tokens already found valid, so that picture requests do not each query the database.
    // Emptied on every revocation; the generation keeps a check that raced with a revocation from
    // putting a stale entry back. With a shared database an entry is kept only a second: a
    // revocation on another instance counts here within that time (on this one, at once).
    struct ValidatedToken {
        AuthContext context;
        std::int64_t expiresAt;
        std::int64_t keptUntil; // asked of the database again after this
    };
    std::mutex m_validatedMutex;
    std::unordered_map<std::string, ValidatedToken> m_validated;
    std::uint64_t m_validatedGeneration = 0;
    static constexpr std::int64_t kSharedValidationMs = 1000;
};

} // namespace velto
