/*
 * Keeps one account state and replaces it whole through publish(), which also tells the listeners.
 * The constructor starts restore(), and the state counts as loading until that ends, so password
 * and quick logins are refused meanwhile. A quick login stores a random state and verifier, opens
 * a link carrying the state and the verifier's hash, and ends when handleSsoCallback() receives
 * the matching state and trades the code for tokens. The longer coroutines hold a QPointer to the
 * controller and test it after waiting, because the controller may be destroyed meanwhile.
 */
#include "features/auth/auth_controller.h"

#include "core/platform/platform_services.h"
#include "core/storage/session_store.h"
#include "core/utils/app_error.h"
#include "data/velto_pid_repository.h"
#include "features/auth/sso_callback.h"

#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrlQuery>

AuthState AuthState::copyWith(std::optional<QString> newError, std::optional<bool> newLoading) const
{
    return {user, newLoading.value_or(loading), std::move(newError)};
}

QVariantMap AuthState::userMap() const
{
    return user ? user->toJson().toVariantMap() : QVariantMap();
}

AuthController::AuthController(VeltoPidRepository &repository, SessionStore &store, UrlOpener &urlOpener,
                               QObject *parent)
    : QObject(parent)
    , m_repository(repository)
    , m_store(store)
    , m_urlOpener(urlOpener)
{
    restore();
}

AuthController::~AuthController() = default;

void AuthController::publish(AuthState state)
{
    // Replaced before either signal goes out, so a slot that reads state() sees the new account.
    m_state = std::move(state);
    // Whatever happens next to the account makes the browser's page old news.
    setSignInPageOpened(false);
    emit stateChanged();
}

void AuthController::setSignInPageOpened(bool opened)
{
    if (m_signInPageOpened == opened)
        return;
    m_signInPageOpened = opened;
    emit signInPageOpenedChanged();
}

QCoro::Task<> AuthController::restored()
{
    // A caller that awaited the signal after the restore had ended would never resume; the flag
    // lets it return at once.
    if (!m_restored)
        co_await qCoro(this, &AuthController::restoreFinished);
}

QCoro::Task<> AuthController::restore()
{
    QPointer<AuthController> self(this);
    std::optional<AppUser> cached;
    bool hasCredentials = false;
    try {
        cached = co_await m_store.user();
        // Each step may resume after the context has gone (tests, shutdown): never touch members then.
        if (self)
            hasCredentials = co_await m_store.hasCredentials();
    } catch (const std::exception &) {
        // The secure store itself failed: nobody can be signed in.
    }
    if (self && hasCredentials) {
        // The cached user is shown at once, with loading still set, while the service confirms the
        // session.
        publish({cached, true, std::nullopt});
        // C++ forbids co_await inside a catch block, so this flag carries the outcome out and the
        // fallback runs afterwards.
        bool checked = false;
        try {
            const AppUser user = co_await m_repository.me();
            checked = true;
            if (self)
                publish({user, false, std::nullopt});
        } catch (const std::exception &) {
        }
        if (self && !checked) {
            // A failed check is silent: keep the cached user unless the session was cleared meanwhile.
            bool stillStored = false;
            // A store that fails here leaves the flag false, which signs the user out.
            try {
                stillStored = co_await m_store.hasCredentials();
            } catch (const std::exception &) {
            }
            if (self)
                publish(stillStored ? AuthState{cached, false, std::nullopt} : AuthState::signedOut());
        }
    } else if (self) {
        publish(AuthState::signedOut());
    }
    if (self) {
        // Set before the signal, so that a restored() call made from a slot does not wait for a
        // second one.
        m_restored = true;
        emit restoreFinished();
    }
}

QCoro::Task<bool> AuthController::login(QString identifier, QString password, bool rememberMe)
{
    if (m_state.loading)
        co_return false;
    QPointer<AuthController> self(this);
    // Published before the first await: a second login started while this one waits sees loading
    // and is refused.
    publish(m_state.copyWith(std::nullopt, true));
    try {
        const AuthTokens tokens = co_await m_repository.login(identifier, password, rememberMe);
        if (!self)
            co_return false;
        // Stored before the user is published, so a failed write ends in the catch block as a
        // failed login.
        co_await m_store.save(tokens, rememberMe);
        if (self)
            publish({tokens.user, false, std::nullopt});
        co_return true;
    } catch (const std::exception &error) {
        if (self)
            publish(m_state.copyWith(friendlyError(errorMessage(error)), false));
    }
    co_return false;
}

QString AuthController::randomUrlSafe(int byteCount)
{
    // Base64 makes four characters of three bytes and the padding is dropped: 24 bytes give 32
    // characters, 32 bytes give 43.
    QByteArray bytes(byteCount, Qt::Uninitialized);
    QRandomGenerator *random = QRandomGenerator::system();
    for (char &byte : bytes)
        byte = static_cast<char>(random->bounded(256));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The S256 method of PKCE: the link carries only this hash, and the verifier itself is sent later
// with the code. Latin-1 loses nothing for a verifier from randomUrlSafe(), which is plain ASCII.
QString AuthController::codeChallenge(const QString &verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QUrl AuthController::handOverUri(const QString &state, const QString &challenge)
{
    QUrl uri;
    uri.setScheme(QStringLiteral("veltoacg"));
    uri.setHost(QStringLiteral("auth"));
    uri.setPath(QStringLiteral("/authorize"));
    const std::pair<QString, QString> parameters[] = {
        {QStringLiteral("clientId"), kClientId},
        {QStringLiteral("redirectUri"), kRedirectUri},
        {QStringLiteral("state"), state},
        {QStringLiteral("codeChallenge"), challenge},
        {QStringLiteral("codeChallengeMethod"), QStringLiteral("S256")},
    };
    // Encoded by hand: QUrlQuery leaves ":" and "/" of the redirect address as they are.
    QStringList pairs;
    // Each value is escaped on its own, so "://" becomes "%3A%2F%2F" and only the separators added
    // here keep their meaning.
    for (const auto &[key, value] : parameters)
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(key)) + u'=' +
                     QString::fromLatin1(QUrl::toPercentEncoding(value));
    uri.setQuery(pairs.join(u'&'), QUrl::StrictMode);
    return uri;
}

QCoro::Task<> AuthController::startQuickLogin()
{
    if (m_state.loading)
        co_return;
    QPointer<AuthController> self(this);
    setSignInPageOpened(false);
    const QString state = randomUrlSafe(24);
    const QString verifier = randomUrlSafe(32);
    const QString challenge = codeChallenge(verifier);
    // Overwriting the pair makes the callback of an earlier attempt fail the state check.
    m_pendingState = state;
    m_pendingVerifier = verifier;
    try {
        co_await m_store.savePendingSso(state, verifier);
    } catch (const std::exception &error) {
        // Without the stored pair a callback after a restart could not be checked; say why and stop.
        if (self)
            publish(m_state.copyWith(errorMessage(error)));
        co_return;
    }
    if (!self)
        co_return;
    const QUrl handOver = handOverUri(state, challenge);
    if (m_urlOpener.openUrl(handOver))
        co_return;
    // Without the main application, a web sign-in page named by the configuration answers the same
    // request and comes back through the same callback link.
    const QString page = m_signInPage ? m_signInPage() : QString();
    // The flag and the error exclude each other: publish() clears the flag, so the successful
    // branch must not publish after setting it.
    if (!page.isEmpty() && m_urlOpener.openUrl(signInPageUri(page, handOver)))
        setSignInPageOpened(true);
    else
        publish(m_state.copyWith(kNoMainApp));
}

QUrl AuthController::signInPageUri(const QString &page, const QUrl &handOver)
{
    QUrl uri(page);
    const QString own = uri.query(QUrl::FullyEncoded);
    const QString added = handOver.query(QUrl::FullyEncoded);
    // An own query a=1 and an added b=2 give a=1&b=2. Both are read fully encoded, so an escaped
    // "&" inside a value does not split it.
    uri.setQuery(own.isEmpty() ? added : own + u'&' + added, QUrl::StrictMode);
    return uri;
}

QCoro::Task<bool> AuthController::handleSsoCallback(QUrl uri)
{
    const std::optional<SsoCallback> callback = parseSsoCallback(uri);
    if (!callback)
        co_return false;
    QPointer<AuthController> self(this);
    // The link may arrive while the stored session is still being restored; waiting keeps the
    // restore's last publish() from overwriting this sign-in.
    co_await restored();
    if (!self)
        co_return false;
    const std::optional<QString> &code = callback->code;
    const std::optional<QString> &receivedState = callback->state;

    PendingSso stored;
    try {
        stored = co_await m_store.pendingSso();
    } catch (const std::exception &) {
        // An unreadable store leaves only what this run remembers.
    }
    if (!self)
        co_return false;
    // This run's pair wins over the stored one, which serves a callback that arrives after a
    // restart.
    const std::optional<QString> expectedState = m_pendingState ? m_pendingState : stored.state;
    const std::optional<QString> verifier = m_pendingVerifier ? m_pendingVerifier : stored.verifier;
    // The received state is tested for presence because two absent optionals compare equal. A
    // refused link leaves the pending pair in place, so the right callback can still follow.
    if (!code || !verifier || !receivedState || receivedState != expectedState) {
        publish(m_state.copyWith(kInvalidCallback));
        co_return false;
    }

    // The pair is forgotten before the exchange, first here and then in the store; if the store
    // reports a failure, the code is not sent.
    m_pendingState.reset();
    m_pendingVerifier.reset();
    publish(m_state.copyWith(std::nullopt, true));
    try {
        co_await m_store.clearPendingSso();
        if (!self)
            co_return false;
        const AuthTokens tokens = co_await m_repository.exchangeSsoCode(*code, *verifier);
        if (!self)
            co_return false;
        co_await m_store.save(tokens, true);
        if (self)
            publish({tokens.user, false, std::nullopt});
        co_return true;
    } catch (const std::exception &error) {
        if (self)
            publish(m_state.copyWith(friendlyError(errorMessage(error)), false));
    }
    co_return false;
}

QCoro::Task<> AuthController::logout()
{
    QPointer<AuthController> self(this);
    std::exception_ptr failure;
    try {
        // Read before the store is cleared, because the service's logout takes this token.
        const std::optional<QString> refreshToken = co_await m_store.refreshToken();
        if (!self)
            co_return;
        co_await m_repository.logout(refreshToken);
    } catch (const std::exception &) {
        // Kept instead of thrown, so that the local session is still cleared. A failure of the
        // store is recorded only when there is none from here.
        failure = std::current_exception();
    }
    try {
        if (self)
            co_await m_store.clear();
    } catch (const std::exception &) {
        if (!failure)
            failure = std::current_exception();
    }
    if (self)
        publish(AuthState::signedOut());
    if (failure)
        std::rethrow_exception(failure);
}

void AuthController::submitLogin(const QString &identifier, const QString &password, bool rememberMe)
{
    // The returned task is dropped: a QCoro task starts on the call and runs on without its
    // handle, and the outcome arrives as published state.
    login(identifier, password, rememberMe);
}

void AuthController::beginQuickLogin()
{
    startQuickLogin();
}

// The controller is passed as a parameter, not captured: the lambda object is gone after this
// statement, while parameters live in the coroutine's frame.
void AuthController::signOut()
{
    // The screen has nothing to show for a failed server call: the local sign-out already happened.
    [](AuthController *controller) -> QCoro::Task<> {
        try {
            co_await controller->logout();
        } catch (const std::exception &) {
        }
    }(this);
}

void AuthController::readRememberMe()
{
    [](SessionStore &store, QPointer<AuthController> self) -> QCoro::Task<> {
        bool rememberMe = true;
        try {
            rememberMe = co_await store.rememberMe();
        } catch (const std::exception &) {
            co_return;
        }
        // The pointer is null when the controller was destroyed during the read; the answer is
        // then dropped.
        if (self)
            emit self->rememberMeRead(rememberMe);
    }(m_store, this);
}

// The first matching rule wins: credentials, timeout, connection, then the stripped text itself,
// and a general message when nothing is left.
QString AuthController::friendlyError(const QString &text)
{
    QString t = text;
    // The longer prefix must go first: removing "Exception: " from "ApiException: x" would leave
    // "Apix".
    t.remove(QStringLiteral("ApiException: "));
    t.remove(QStringLiteral("Exception: "));
    t = t.trimmed();
    const QString l = t.toLower();
    static const QString wrongCredentials = QStringLiteral("用户名、邮箱或密码错误，请重新输入");
    static const QString timeout = QStringLiteral("登录请求超时，请检查网络后重试");
    static const QString unreachable = QStringLiteral("无法连接登录服务，请稍后重试");
    if (l.contains(QLatin1String("invalid credentials")) || t.contains(QStringLiteral("用户名或密码错误")) ||
        t.contains(QStringLiteral("密码错误")))
        return wrongCredentials;
    // Tested before the connection rule, so "connection timeout" is told as a timeout.
    if (l.contains(QLatin1String("timeout")) || t.contains(QStringLiteral("超时")))
        return timeout;
    if (l.contains(QLatin1String("connection")) || t.contains(QStringLiteral("无法连接")))
        return unreachable;
    if (!t.isEmpty())
        return t;
    return QStringLiteral("登录失败，请稍后重试");
}
