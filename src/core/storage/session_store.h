// What must survive a restart about the signed-in user: tokens, the user record, the remember-me choice
// of the login form and a quick login waiting for its callback.
//
// The access token is kept in memory once known, because it goes with every request and a keychain read
// costs a D-Bus round trip; sign-in, renewal and sign-out update that copy as they write the store. The
// refresh token is never remembered: another process sharing the keychain (the command line) may have
// rotated it, and sending a stale one would be taken for reuse and end the session everywhere.
#pragma once

#include "core/storage/secure_store.h"
#include "domain/models/auth_models.h"

#include <QCoro/QCoroTask>
#include <QMutex>
#include <memory>
#include <optional>

struct PendingSso {
    std::optional<QString> state;
    std::optional<QString> verifier;
    bool operator==(const PendingSso &) const = default;
};

class SessionStore {
public:
    static constexpr const char *kAccessToken = "access_token";
    static constexpr const char *kRefreshToken = "refresh_token";
    static constexpr const char *kRefreshTokenExpiresAt = "refresh_token_expires_at";
    static constexpr const char *kSessionUser = "session_user";
    static constexpr const char *kRememberMe = "remember_me";
    static constexpr const char *kPendingSsoState = "pending_sso_state";
    static constexpr const char *kPendingSsoVerifier = "pending_sso_verifier";

    explicit SessionStore(SecureStore &store);
    // A keychain read still under way outlives the store: whoever waits for it is told the store
    // has gone, and the read touches nothing of it.
    ~SessionStore();
    SessionStore(const SessionStore &) = delete;
    SessionStore &operator=(const SessionStore &) = delete;

    // Writes the refresh token, its expiry, the access token and the user, in that order; then the
    // remember-me choice when one is given.
    QCoro::Task<> save(AuthTokens tokens, std::optional<bool> rememberMe = std::nullopt);
    // Deletes the access token, the refresh token, the expiry and the user. The remember-me choice and a
    // pending quick login stay.
    QCoro::Task<> clear();

    // From memory once known, else from the secure store. Callers that ask while the store is being read
    // share that one read.
    QCoro::Task<std::optional<QString>> accessToken();
    // The access token as last read or written here, from any thread; none until it is known.
    std::optional<QString> knownAccessToken() const;
    QCoro::Task<std::optional<QString>> refreshToken();
    // True when either token is present and not empty.
    QCoro::Task<bool> hasCredentials();
    // None when missing, not JSON or not a JSON object.
    QCoro::Task<std::optional<AppUser>> user();
    // False only when "false" is stored.
    QCoro::Task<bool> rememberMe();

    QCoro::Task<> savePendingSso(QString state, QString verifier);
    QCoro::Task<PendingSso> pendingSso();
    QCoro::Task<> clearPendingSso();

private:
    struct AccessRead;

    static QCoro::Task<> finishRead(QCoro::Task<std::optional<QString>> reading, std::shared_ptr<AccessRead> read);
    void remember(std::optional<QString> accessToken);
    // None while the access token is not known yet.
    std::optional<std::optional<QString>> rememberedAccessToken() const;
    std::optional<QString> rememberIfUnknown(std::optional<QString> accessToken);

    SecureStore &m_store;
    mutable QMutex m_mutex;
    bool m_accessKnown = false;
    std::optional<QString> m_access;
    // The read of the access token under way, if any (user interface thread only).
    std::shared_ptr<AccessRead> m_accessRead;
};
