/*
 * Manages user accounts, password checks, login sessions, and the access, refresh and one-time
 * codes tied to them, all kept in the database. Tokens and codes are stored as hashes, and the
 * plain value exists only in what is returned to the caller. A session row ties its tokens
 * together, so setting revoked_at on it ends them all at once. Password hashing goes through a
 * limited number of slots, and no database connection is held meanwhile. Successful access token
 * checks are remembered in a map guarded by m_validatedMutex, which must be emptied after each
 * revocation is written.
 */
#include "auth/accounts.h"

#include "common/api_error.h"
#include "auth/crypto.h"
#include "common/time_format.h"

#include <algorithm>
#include <cctype>

namespace velto {

namespace {

// Expects id, username, email, nickname and role in that order, starting at column first. Queries
// that put other columns ahead pass an offset, as authenticate does with 3. A null email or
// nickname leaves the optional empty instead of turning into an empty string.
User readUser(const Statement &row, int first)
{
    User user;
    user.id = row.integer(first);
    user.username = row.text(first + 1);
    if (!row.isNull(first + 2))
        user.email = row.text(first + 2);
    if (!row.isNull(first + 3))
        user.nickname = row.text(first + 3);
    user.role = row.text(first + 4);
    return user;
}

// refresh gives this same answer for an unknown, revoked or expired token and for a user that no
// longer exists, so the client learns only that it must sign in again.
ApiError sessionEnded()
{
    return ApiError(401, "REFRESH_TOKEN_INVALID", "登录状态已失效，请重新登录");
}

ApiError invalidGrant(const std::string &message)
{
    return ApiError(400, "INVALID_GRANT", message);
}

// Upper bound on remembered tokens. On reaching it authenticate empties the whole map, which costs
// only a fresh database lookup per token.
constexpr std::size_t kMaxValidatedTokens = 10000;

bool validVerifier(const std::string &verifier)
{
    // RFC 7636: 43 to 128 unreserved characters.
    return verifier.size() >= 43 && verifier.size() <= 128 &&
           std::all_of(verifier.begin(), verifier.end(), [](unsigned char c) {
               // The unsigned char parameter matters: isalnum is undefined for negative values,
               // which a plain char can hold for bytes above 127.
               return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
           });
}

} // namespace

nlohmann::json User::toJson() const
{
    // The id goes out as a string, so clients that read JSON numbers as doubles cannot lose digits
    // of a large one. Email and nickname are left out when absent, not sent as null.
    nlohmann::json object = {{"id", std::to_string(id)}, {"username", username}};
    if (nickname)
        object["nickname"] = *nickname;
    if (email)
        object["email"] = *email;
    object["role"] = role;
    return object;
}

// The two lifetimes differ in form: the access token's is a number of seconds from now, the
// refresh token's an absolute UTC time.
nlohmann::json IssuedTokens::toJson() const
{
    return {{"token", accessToken},
            {"tokenExpiresIn", accessExpiresInSeconds},
            {"refreshToken", refreshToken},
            {"refreshTokenExpiresAt", isoUtc(refreshExpiresAtMs)},
            {"user", user.toJson()}};
}

// At least one slot always exists; with zero or fewer, every call to run would wait and then be
// refused.
HashingSlots::HashingSlots(int slots, int maxWaiting, std::chrono::milliseconds maxWait)
    : m_slots(std::max(1, slots))
    , m_maxWaiting(maxWaiting)
    , m_maxWait(maxWait)
{}

// Runs work on the calling thread once a slot is free. With 2 slots and maxWaiting 3, two calls
// run, three wait, and a sixth gets 503 at once; a waiter gets the same 503 after maxWait. Work
// must not call run again, since with one slot it would wait for itself.
void HashingSlots::run(const std::function<void()> &work)
{
    const ApiError busy(503, "SERVER_BUSY", "服务器繁忙，请稍后再试", 1);
    {
        std::unique_lock lock(m_mutex);
        if (m_running >= m_slots) {
            if (m_waiting >= m_maxWaiting)
                throw busy;
            ++m_waiting;
            // wait_for gives up the mutex while waiting and holds it again on return, so the
            // counters around it change only under the lock. The condition is tested again on
            // waking because a newly arrived call may have taken the slot first.
            const bool free = m_free.wait_for(lock, m_maxWait, [this] { return m_running < m_slots; });
            --m_waiting;
            if (!free)
                throw busy;
        }
        m_peak = std::max(m_peak, ++m_running);
    }
    // Gives the slot back in a destructor so that it is also returned when work throws. The count
    // drops under the lock, and one waiter is woken after the lock is released.
    struct Release {
        HashingSlots &slots;
        ~Release()
        {
            {
                std::lock_guard lock(slots.m_mutex);
                --slots.m_running;
            }
            slots.m_free.notify_one();
        }
    } release{*this};
    work();
}

// The highest number of jobs that ran at the same time since construction; it never goes down.
int HashingSlots::peak() const
{
    std::lock_guard lock(m_mutex);
    return m_peak;
}

Accounts::Accounts(Database &database, const Settings &settings, const Clock &clock)
    : m_database(database)
    , m_settings(settings)
    , m_clock(clock)
    , m_hashing(settings.effectiveHashThreads(), settings.maxWaitingHashes, settings.maxHashWait)
{}

// Blocks until a slot is free and passes on the 503 from HashingSlots, so call it before acquiring
// a connection.
std::string Accounts::hash(const std::string &password)
{
    std::string result;
    m_hashing.run([&] { result = crypto::hashPassword(password, m_settings.passwordCost); });
    return result;
}

const std::string &Accounts::dummyHash()
{
    // The hash of a random token is made on first need and then reused. If hashing throws because
    // the slots are busy, call_once does not count as done and the next caller tries again.
    std::call_once(m_dummyOnce, [this] { m_dummyHash = hash(crypto::randomToken()); });
    return m_dummyHash;
}

// Hashes first, then checks and inserts within one transaction. The returned user is built from
// the arguments and the new id, with the fixed role 'user', and is not read back.
User Accounts::createUser(const std::string &username, const std::optional<std::string> &email,
                          const std::optional<std::string> &nickname, const std::string &password)
{
    const std::string hash = this->hash(password);
    auto connection = m_database.acquire();
    Transaction transaction(*connection);
    {
        // The new name and the new email are each compared with both columns, because sign-in
        // accepts either one as identifier and a value must not point to two accounts. Without an
        // email the second half is false and only the name is checked.
        Statement taken = connection->prepare("SELECT 1 FROM users WHERE username = ?1 OR email = ?1 OR (CAST(?2 AS TEXT) "
                                              "IS NOT NULL AND (email = ?2 OR username = ?2))");
        taken.bind(1, username);
        email ? taken.bind(2, *email) : taken.bindNull(2);
        if (taken.step())
            throw ApiError(409, "USER_EXISTS", "用户名或邮箱已被使用");
    }
    std::int64_t id = 0;
    {
        Statement insert = connection->prepare("INSERT INTO users (username, email, nickname, role, "
                                               "password_hash, created_at) VALUES (?, ?, ?, 'user', ?, ?) "
                                               "RETURNING id");
        insert.bind(1, username);
        email ? insert.bind(2, *email) : insert.bindNull(2);
        nickname ? insert.bind(3, *nickname) : insert.bindNull(3);
        insert.bind(4, hash).bind(5, m_clock.nowMs());
        if (!insert.step())
            throw DatabaseError("a new user got no id");
        id = insert.integer(0);
    }
    transaction.commit();
    return User{id, username, email, nickname, "user"};
}

std::optional<User> Accounts::userById(Connection &connection, std::int64_t id)
{
    Statement statement = connection.prepare(
        "SELECT u.id, u.username, u.email, u.nickname, u.role FROM users u WHERE u.id = ?");
    statement.bind(1, id);
    if (!statement.step())
        return std::nullopt;
    return readUser(statement, 0);
}

std::optional<User> Accounts::findByUsername(const std::string &username)
{
    auto connection = m_database.acquire();
    Statement statement = connection->prepare(
        "SELECT u.id, u.username, u.email, u.nickname, u.role FROM users u WHERE u.username = ?");
    statement.bind(1, username);
    if (!statement.step())
        return std::nullopt;
    return readUser(statement, 0);
}

// Replaces only the stored hash; existing sessions and tokens are not touched. An unknown id
// updates no row and raises no error here.
void Accounts::setPassword(std::int64_t userId, const std::string &password)
{
    const std::string hash = this->hash(password);
    auto connection = m_database.acquire();
    connection->prepare("UPDATE users SET password_hash = ? WHERE id = ?")
        .bind(1, hash)
        .bind(2, userId)
        .run();
}

// Returns the user only when the account exists and the password matches; the caller cannot tell
// which of the two failed.
std::optional<User> Accounts::verifyCredentials(const std::string &identifier, const std::string &password)
{
    std::optional<User> user;
    std::string hash;
    {
        auto connection = m_database.acquire();
        // A user name wins over an e-mail address that happens to be spelled the same.
        Statement statement = connection->prepare(
            "SELECT u.id, u.username, u.email, u.nickname, u.role, u.password_hash FROM users u "
            "WHERE u.username = ?1 OR u.email = ?1 ORDER BY u.username = ?1 DESC LIMIT 1");
        statement.bind(1, identifier);
        if (statement.step()) {
            user = readUser(statement, 0);
            hash = statement.text(5);
        }
    }
    // Hashing happens outside the lease: it is slow and needs no connection. An unknown account is
    // checked against a dummy hash so that it takes as long as a wrong password.
    const std::string &expected = user ? hash : dummyHash();
    bool matches = false;
    // The expected hash is chosen before this slot is taken, because dummyHash may need a slot of
    // its own.
    m_hashing.run([&] { matches = crypto::verifyPassword(expected, password); });
    // The check on user is needed as well: without an account the comparison ran against the dummy
    // hash, and its result must not count.
    if (!user || !matches)
        return std::nullopt;
    return user;
}

// Gives one key per account however it is addressed: the name and the email of user 7 both yield
// "user 7". An identifier without an account yields its lower-case form, so "Bob" and "BOB" share
// "name bob". The prefixes keep the two kinds apart, as an unknown name "user 7" becomes "name
// user 7".
std::string Accounts::signInKey(const std::string &identifier)
{
    {
        auto connection = m_database.acquire();
        // Both columns compare without regard to case.
        Statement statement = connection->prepare(
            "SELECT id FROM users WHERE username = ?1 OR email = ?1 ORDER BY username = ?1 DESC, id LIMIT 1");
        statement.bind(1, identifier);
        if (statement.step())
            return "user " + std::to_string(statement.integer(0));
    }
    std::string key = identifier;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return "name " + key;
}

// Adds only the session row. Callers run it in the same transaction as issuePair, so that no
// session is committed without its tokens; cleanup deletes sessions that have no refresh token.
std::int64_t Accounts::newSession(Connection &connection, std::int64_t userId, bool remember)
{
    Statement insert =
        connection.prepare("INSERT INTO sessions (user_id, remember, created_at) VALUES (?, ?, ?) RETURNING id");
    insert.bind(1, userId).bind(2, remember ? 1 : 0).bind(3, m_clock.nowMs());
    if (!insert.step())
        throw DatabaseError("a new session got no id");
    return insert.integer(0);
}

// Creates and stores a new access and refresh token for an existing session. It neither opens nor
// commits a transaction, so the caller must, or one token could be stored without the other.
IssuedTokens Accounts::issuePair(Connection &connection, const User &user, std::int64_t sessionId,
                                 bool remember)
{
    const std::int64_t now = m_clock.nowMs();
    IssuedTokens tokens;
    tokens.user = user;
    tokens.accessToken = crypto::randomToken();
    tokens.refreshToken = crypto::randomToken();
    // Lifetimes are in milliseconds and are rounded down to whole seconds, but never to 0: 900000
    // gives 900, and 500 gives 1.
    tokens.accessExpiresInSeconds = std::max<std::int64_t>(1, m_settings.accessTokenTtl.count() / 1000);
    // Counted from now, so each refresh starts a full new period; remember, stored with the
    // session, picks the same kind of lifetime each time.
    tokens.refreshExpiresAtMs =
        now + (remember ? m_settings.rememberedRefreshTokenTtl : m_settings.refreshTokenTtl).count();
    connection.prepare("INSERT INTO access_tokens (token_hash, session_id, expires_at) VALUES (?, ?, ?)")
        .bind(1, crypto::tokenHash(tokens.accessToken))
        .bind(2, sessionId)
        .bind(3, now + m_settings.accessTokenTtl.count())
        .run();
    connection.prepare("INSERT INTO refresh_tokens (token_hash, session_id, expires_at) VALUES (?, ?, ?)")
        .bind(1, crypto::tokenHash(tokens.refreshToken))
        .bind(2, sessionId)
        .bind(3, tokens.refreshExpiresAtMs)
        .run();
    return tokens;
}

IssuedTokens Accounts::startSession(const User &user, bool remember)
{
    auto connection = m_database.acquire();
    Transaction transaction(*connection);
    const std::int64_t session = newSession(*connection, user.id, remember);
    IssuedTokens tokens = issuePair(*connection, user, session, remember);
    transaction.commit();
    return tokens;
}

// Trades a refresh token for a new pair in the same session. Each token works once: its row is
// marked as rotated and kept, which is how a second use is noticed.
IssuedTokens Accounts::refresh(const std::string &refreshToken)
{
    const std::int64_t now = m_clock.nowMs();
    auto connection = m_database.acquire();
    Transaction transaction(*connection);
    Statement lookup = connection->prepare(
        "SELECT r.session_id, r.expires_at, r.rotated_at, s.revoked_at, s.remember, s.user_id "
        "FROM refresh_tokens r JOIN sessions s ON s.id = r.session_id WHERE r.token_hash = ?");
    lookup.bind(1, crypto::tokenHash(refreshToken));
    if (!lookup.step())
        throw sessionEnded();
    const std::int64_t session = lookup.integer(0);
    const std::int64_t expiresAt = lookup.integer(1);
    const bool rotated = !lookup.isNull(2);
    const bool revoked = !lookup.isNull(3);
    const bool remember = lookup.integer(4) != 0;
    const std::int64_t userId = lookup.integer(5);

    if (revoked)
        throw sessionEnded();
    // Tested before expiry, so a rotated token that has also expired still revokes the session as
    // long as its row exists.
    if (rotated) {
        // Someone holds a copy of an old token: whoever it is, the session cannot be trusted.
        connection->prepare("UPDATE sessions SET revoked_at = ? WHERE id = ?")
            .bind(1, now)
            .bind(2, session)
            .run();
        // Must come before the throw, or the revocation would not be committed. The remembered
        // tokens are dropped only afterwards, so that they cannot be loaded again from the
        // unrevoked row.
        transaction.commit();
        forgetValidatedTokens();
        throw ApiError(401, "REFRESH_TOKEN_REUSED", "登录状态异常，该会话已被注销，请重新登录");
    }
    if (expiresAt <= now)
        throw sessionEnded();

    connection->prepare("UPDATE refresh_tokens SET rotated_at = ? WHERE token_hash = ?")
        .bind(1, now)
        .bind(2, crypto::tokenHash(refreshToken))
        .run();
    // Read afresh, so a changed role or nickname shows up in the new tokens' user data.
    const std::optional<User> user = userById(*connection, userId);
    if (!user)
        throw sessionEnded();
    IssuedTokens tokens = issuePair(*connection, *user, session, remember);
    transaction.commit();
    return tokens;
}

// Finds the session by the refresh token, and by the access token only if the first is missing or
// unknown. Expired and rotated tokens still identify their session. If neither is known, nothing
// happens and no error is raised.
void Accounts::logout(const std::optional<std::string> &refreshToken,
                      const std::optional<std::string> &accessToken)
{
    auto connection = m_database.acquire();
    std::optional<std::int64_t> session;
    if (refreshToken) {
        Statement lookup = connection->prepare("SELECT session_id FROM refresh_tokens WHERE token_hash = ?");
        lookup.bind(1, crypto::tokenHash(*refreshToken));
        if (lookup.step())
            session = lookup.integer(0);
    }
    if (!session && accessToken) {
        Statement lookup = connection->prepare("SELECT session_id FROM access_tokens WHERE token_hash = ?");
        lookup.bind(1, crypto::tokenHash(*accessToken));
        if (lookup.step())
            session = lookup.integer(0);
    }
    if (session) {
        // The condition on revoked_at keeps the time of the first revocation when logout is
        // repeated.
        connection->prepare("UPDATE sessions SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL")
            .bind(1, m_clock.nowMs())
            .bind(2, *session)
            .run();
        forgetValidatedTokens();
    }
}

// Looks in memory first and asks the database only when no usable entry is found. The context is
// filled in only for Valid. An expired token is reported as Expired while its row exists and as
// Invalid once cleanup has deleted it.
TokenCheck Accounts::authenticate(const std::string &accessToken, AuthContext &context)
{
    if (accessToken.empty())
        return TokenCheck::Missing;
    const std::string hash = crypto::tokenHash(accessToken);
    const std::int64_t now = m_clock.nowMs();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_validatedMutex);
        const auto found = m_validated.find(hash);
        if (found != m_validated.end()) {
            if (found->second.expiresAt <= now) {
                m_validated.erase(found);
                return TokenCheck::Expired;
            }
            // An entry has two limits: expiresAt ends the token itself, while keptUntil, never
            // later, only ends the trust in the remembered answer. Between the two the entry is
            // dropped and the database is asked again.
            if (found->second.keptUntil > now) {
                context = found->second.context;
                return TokenCheck::Valid;
            }
            m_validated.erase(found); // to be asked of the database again
        }
        // Noted before the lock is released for the database query. If it reads 4 here and a
        // logout raises it to 5 meanwhile, the row may have been read before the revocation, so
        // the result is not remembered below.
        generation = m_validatedGeneration;
    }

    auto connection = m_database.acquire();
    Statement lookup = connection->prepare(
        "SELECT a.expires_at, s.revoked_at, s.id, u.id, u.username, u.email, u.nickname, u.role "
        "FROM access_tokens a JOIN sessions s ON s.id = a.session_id JOIN users u ON u.id = s.user_id "
        "WHERE a.token_hash = ?");
    lookup.bind(1, hash);
    // A token without a row and one whose session is revoked get the same answer. The joins also
    // leave no row if the session or user is gone.
    if (!lookup.step() || !lookup.isNull(1))
        return TokenCheck::Invalid;
    const std::int64_t expiresAt = lookup.integer(0);
    if (expiresAt <= now)
        return TokenCheck::Expired;
    context.sessionId = lookup.integer(2);
    context.user = readUser(lookup, 3);

    std::lock_guard lock(m_validatedMutex);
    if (generation == m_validatedGeneration) {
        if (m_validated.size() >= kMaxValidatedTokens)
            m_validated.clear();
        // Another instance sharing the database may revoke the session: asked again soon.
        const std::int64_t keptUntil =
            m_database.shared() ? std::min(expiresAt, now + kSharedValidationMs) : expiresAt;
        // If another thread has stored the same token in the meantime, emplace keeps that entry.
        m_validated.emplace(hash, ValidatedToken{context, expiresAt, keptUntil});
    }
    return TokenCheck::Valid;
}

// Never touches the database. False means only that memory has no usable answer, not that the
// token is invalid. Stale entries are left for authenticate to remove.
bool Accounts::authenticateFromMemory(const std::string &accessToken, AuthContext &context)
{
    if (accessToken.empty())
        return false;
    const std::string hash = crypto::tokenHash(accessToken);
    const std::int64_t now = m_clock.nowMs();
    std::lock_guard lock(m_validatedMutex);
    const auto found = m_validated.find(hash);
    if (found == m_validated.end() || found->second.expiresAt <= now || found->second.keptUntil <= now)
        return false;
    context = found->second.context;
    return true;
}

// Empties the map and raises the generation under one lock, which also stops lookups already under
// way from storing what they read. Call it after the revocation is committed; any earlier, a
// lookup could read the old row under the new generation and remember it.
void Accounts::forgetValidatedTokens()
{
    std::lock_guard lock(m_validatedMutex);
    m_validated.clear();
    ++m_validatedGeneration;
}

// The returned plain code can be redeemed once through exchangeCode. The challenge is stored as
// given and must be the base64url form of the verifier's SHA-256 for that exchange to succeed.
std::string Accounts::issueCode(const User &user, const std::string &clientId, const std::string &challenge)
{
    const std::string code = crypto::randomToken();
    auto connection = m_database.acquire();
    connection
        ->prepare("INSERT INTO sso_codes (code_hash, user_id, client_id, challenge, expires_at) VALUES (?, "
                  "?, ?, ?, ?)")
        .bind(1, crypto::tokenHash(code))
        .bind(2, user.id)
        .bind(3, clientId)
        .bind(4, challenge)
        .bind(5, m_clock.nowMs() + m_settings.ssoCodeTtl.count())
        .run();
    return code;
}

// Redeems a code for a new session. A wrong clientId is turned away before the code is looked up,
// so it does not use the code up.
IssuedTokens Accounts::exchangeCode(const std::string &code, const std::string &clientId,
                                    const std::string &verifier, bool remember)
{
    if (clientId != kQuickLoginClientId)
        throw ApiError(403, "CLIENT_NOT_ALLOWED", "客户端未获授权");
    const std::int64_t now = m_clock.nowMs();
    auto connection = m_database.acquire();
    Transaction transaction(*connection);
    Statement lookup = connection->prepare("SELECT user_id, client_id, challenge, expires_at, used_at, "
                                           "session_id FROM sso_codes WHERE code_hash = ?");
    lookup.bind(1, crypto::tokenHash(code));
    if (!lookup.step())
        throw invalidGrant("授权码无效，请重新发起快速登录");
    const std::int64_t userId = lookup.integer(0);
    const std::string codeClient = lookup.text(1);
    const std::string challenge = lookup.text(2);
    const std::int64_t expiresAt = lookup.integer(3);
    const bool used = !lookup.isNull(4);
    // Empty when the earlier use failed, since only a successful exchange records its session.
    const std::optional<std::int64_t> earlierSession = lookup.optionalInteger(5);

    if (used) {
        // A code seen twice was intercepted somewhere; the session it opened goes too.
        if (earlierSession)
            connection->prepare("UPDATE sessions SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL")
                .bind(1, now)
                .bind(2, *earlierSession)
                .run();
        // Committed before throwing so that the revocation lasts, and before the remembered tokens
        // are dropped.
        transaction.commit();
        forgetValidatedTokens();
        throw invalidGrant("授权码已被使用，请重新发起快速登录");
    }
    // From here on the code is spent whatever the outcome, so a verifier cannot be guessed.
    connection->prepare("UPDATE sso_codes SET used_at = ? WHERE code_hash = ?")
        .bind(1, now)
        .bind(2, crypto::tokenHash(code))
        .run();
    // Failures are collected here instead of thrown, because leaving now would skip the commit
    // that marks the code as used. The first failing check decides the answer: expiry, then
    // client, then verifier.
    std::optional<ApiError> failure;
    if (expiresAt <= now)
        failure = invalidGrant("授权码已过期，请重新发起快速登录");
    else if (codeClient != clientId)
        failure = ApiError(403, "CLIENT_NOT_ALLOWED", "客户端未获授权");
    else if (!validVerifier(verifier) ||
             !crypto::equalConstantTime(crypto::base64Url(crypto::sha256(verifier)), challenge))
        failure = ApiError(400, "PKCE_MISMATCH", "快速登录校验失败，请重新尝试");
    const std::optional<User> user = failure ? std::nullopt : userById(*connection, userId);
    if (!failure && !user)
        failure = invalidGrant("授权码无效，请重新发起快速登录");
    if (failure) {
        // Commits the used mark alone; no session or token has been created at this point.
        transaction.commit();
        throw *failure;
    }

    const std::int64_t session = newSession(*connection, userId, remember);
    IssuedTokens tokens = issuePair(*connection, *user, session, remember);
    // Ties the session to the code, which lets a second use find and revoke it. It belongs to the
    // same transaction, so tokens are never committed without this link.
    connection->prepare("UPDATE sso_codes SET session_id = ? WHERE code_hash = ?")
        .bind(1, session)
        .bind(2, crypto::tokenHash(code))
        .run();
    transaction.commit();
    return tokens;
}

// Tokens and codes are deleted first, because the last statement removes the sessions that nothing
// refers to any more.
void Accounts::cleanup()
{
    const std::int64_t now = m_clock.nowMs();
    auto connection = m_database.acquire();
    Transaction transaction(*connection);
    connection->prepare("DELETE FROM access_tokens WHERE expires_at <= ?").bind(1, now).run();
    connection->prepare("DELETE FROM refresh_tokens WHERE expires_at <= ?").bind(1, now).run();
    // Used codes stay an hour past their lifetime so that a late replay is still recognised.
    connection->prepare("DELETE FROM sso_codes WHERE expires_at <= ?").bind(1, now - 3600 * 1000).run();
    // A session survives while it has a refresh token or a code pointing to it. A code that
    // expired at 10:00 is kept until 11:00, and so is its session, so a replay in that hour still
    // finds what to revoke.
    connection
        ->prepare("DELETE FROM sessions WHERE NOT EXISTS "
                  "(SELECT 1 FROM refresh_tokens r WHERE r.session_id = sessions.id) "
                  "AND NOT EXISTS (SELECT 1 FROM sso_codes c WHERE c.session_id = sessions.id)")
        .run();
    transaction.commit();
}

} // namespace velto
