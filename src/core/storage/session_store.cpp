#include "core/storage/session_store.h"

#include "domain/models/decode_error.h"

#include <QCoro/QCoroFuture>
#include <QJsonDocument>
#include <QPromise>

namespace {
QString key(const char *name)
{
    return QString::fromLatin1(name);
}
} // namespace

SessionStore::SessionStore(SecureStore &store)
    : m_store(store)
{}


QCoro::Task<> SessionStore::save(AuthTokens tokens, std::optional<bool> rememberMe)
{
    // The refresh token goes first: if a later write fails, the session can still be renewed.
    co_await m_store.write(key(kRefreshToken), tokens.refreshToken);
    co_await m_store.write(key(kRefreshTokenExpiresAt), tokens.refreshTokenExpiresAt);
    co_await m_store.write(key(kAccessToken), tokens.token);
    remember(tokens.token);
    const QString user =
        QString::fromUtf8(QJsonDocument(tokens.user.toJson()).toJson(QJsonDocument::Compact));
    co_await m_store.write(key(kSessionUser), user);
    if (rememberMe)
        co_await m_store.write(key(kRememberMe),
                               *rememberMe ? QStringLiteral("true") : QStringLiteral("false"));
}

QCoro::Task<> SessionStore::clear()
{
    // Forget first: a request starting while the store is being cleared must not carry the old token.
    remember(std::nullopt);
    co_await m_store.remove(key(kAccessToken));
    co_await m_store.remove(key(kRefreshToken));
    co_await m_store.remove(key(kRefreshTokenExpiresAt));
    co_await m_store.remove(key(kSessionUser));
}

struct SessionStore::AccessRead {
    QPromise<void> done;
    std::optional<QString> value;
    std::exception_ptr error;
    SessionStore *owner = nullptr; // none once the store is gone
};

SessionStore::~SessionStore()
{
    if (m_accessRead)
        m_accessRead->owner = nullptr;
}

QCoro::Task<std::optional<QString>> SessionStore::accessToken()
{
    if (std::optional<std::optional<QString>> known = rememberedAccessToken())
        co_return *known;
    // A keychain read is a D-Bus round trip or more: the command line starts one while it fetches the
    // configuration, and the first request then waits for that read instead of starting its own.
    std::shared_ptr<AccessRead> read = m_accessRead;
    if (!read) {
        read = std::make_shared<AccessRead>();
        read->owner = this;
        read->done.start();
        m_accessRead = read;
        finishRead(m_store.read(key(kAccessToken)), read);
    }
    const QFuture<void> done = read->done.future();
    co_await done;
    // The store was destroyed meanwhile (the application is closing): nothing of it is touched.
    if (!read->owner)
        throw SecureStoreError(QStringLiteral("登录信息的读取已中止：程序正在关闭"));
    if (read->error)
        std::rethrow_exception(read->error);
    // A save or clear that finished while the store was being read knows better.
    co_return rememberIfUnknown(read->value);
}

// Owned by the read's shared state alone, so that it may outlive the store: after the wait it
// reaches the store only through `read->owner`.
QCoro::Task<> SessionStore::finishRead(QCoro::Task<std::optional<QString>> reading, std::shared_ptr<AccessRead> read)
{
    try {
        read->value = co_await std::move(reading);
    } catch (...) {
        read->error = std::current_exception();
    }
    // Whoever asks after this point reads afresh (after a failure, too).
    if (read->owner && read->owner->m_accessRead == read)
        read->owner->m_accessRead.reset();
    read->done.finish();
}

std::optional<std::optional<QString>> SessionStore::rememberedAccessToken() const
{
    QMutexLocker lock(&m_mutex);
    if (!m_accessKnown)
        return std::nullopt;
    return m_access;
}

std::optional<QString> SessionStore::rememberIfUnknown(std::optional<QString> accessToken)
{
    QMutexLocker lock(&m_mutex);
    if (!m_accessKnown) {
        m_accessKnown = true;
        m_access = std::move(accessToken);
    }
    return m_access;
}

std::optional<QString> SessionStore::knownAccessToken() const
{
    QMutexLocker lock(&m_mutex);
    return m_accessKnown ? m_access : std::nullopt;
}

void SessionStore::remember(std::optional<QString> accessToken)
{
    QMutexLocker lock(&m_mutex);
    m_accessKnown = true;
    m_access = std::move(accessToken);
}

QCoro::Task<std::optional<QString>> SessionStore::refreshToken()
{
    co_return co_await m_store.read(key(kRefreshToken));
}

QCoro::Task<bool> SessionStore::hasCredentials()
{
    const std::optional<QString> access = co_await accessToken();
    const std::optional<QString> refresh = co_await m_store.read(key(kRefreshToken));
    co_return (access && !access->isEmpty()) || (refresh && !refresh->isEmpty());
}

QCoro::Task<std::optional<AppUser>> SessionStore::user()
{
    const std::optional<QString> text = co_await m_store.read(key(kSessionUser));
    if (!text || text->isEmpty())
        co_return std::nullopt;

    // A damaged record only means nobody is shown as signed in; it stays for the next save to replace.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        co_return std::nullopt;
    try {
        co_return AppUser::fromJson(document.object());
    } catch (const DecodeError &) {
        co_return std::nullopt;
    }
}

QCoro::Task<bool> SessionStore::rememberMe()
{
    const std::optional<QString> stored = co_await m_store.read(key(kRememberMe));
    co_return stored != QStringLiteral("false");
}

QCoro::Task<> SessionStore::savePendingSso(QString state, QString verifier)
{
    co_await m_store.write(key(kPendingSsoState), state);
    co_await m_store.write(key(kPendingSsoVerifier), verifier);
}

QCoro::Task<PendingSso> SessionStore::pendingSso()
{
    PendingSso pending;
    pending.state = co_await m_store.read(key(kPendingSsoState));
    pending.verifier = co_await m_store.read(key(kPendingSsoVerifier));
    co_return pending;
}

QCoro::Task<> SessionStore::clearPendingSso()
{
    co_await m_store.remove(key(kPendingSsoState));
    co_await m_store.remove(key(kPendingSsoVerifier));
}
