// The signed-in state: session restore at start, password login, the quick login handed over to the
// makers' main application and its callback, and logout.
#pragma once

#include "domain/models/auth_models.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <optional>

class SessionStore;
class UrlOpener;
class VeltoPidRepository;

class AuthState {
    Q_GADGET
    Q_PROPERTY(bool signedIn READ signedIn)
    Q_PROPERTY(QVariantMap user READ userMap)
    Q_PROPERTY(QString displayName READ displayName)
    Q_PROPERTY(bool loading MEMBER loading)
    Q_PROPERTY(QString error READ errorText)
    Q_PROPERTY(bool hasError READ hasError)

public:
    std::optional<AppUser> user;
    bool loading = false;
    std::optional<QString> error;

    static AuthState initial() { return {std::nullopt, true, std::nullopt}; }
    static AuthState signedOut() { return {}; }

    // Keeps the user; takes `loading` when given; sets the error to exactly `error` (none clears it).
    AuthState copyWith(std::optional<QString> error, std::optional<bool> loading = std::nullopt) const;

    bool signedIn() const { return user.has_value(); }
    QVariantMap userMap() const;
    QString displayName() const { return user ? user->displayName() : QString(); }
    QString errorText() const { return error.value_or(QString()); }
    bool hasError() const { return error.has_value(); }

    bool operator==(const AuthState &) const = default;
};

class AuthController : public QObject {
    Q_OBJECT
    Q_PROPERTY(AuthState state READ state NOTIFY stateChanged)
    // The quick login went to the web sign-in page in the browser; cleared by the next published state.
    Q_PROPERTY(bool signInPageOpened READ signInPageOpened NOTIFY signInPageOpenedChanged)

public:
    static inline const QString kNoMainApp =
        QStringLiteral("没有检测到 VeltoACG，请先安装主 APP；你仍可使用账号密码登录");
    static inline const QString kInvalidCallback = QStringLiteral("快速登录回调无效或状态不匹配，请重新尝试");
    static inline const QString kClientId = QStringLiteral("velto-pid");
    static inline const QString kRedirectUri = QStringLiteral("veltopid://auth/callback");

    // Starts restoring the stored session at once.
    AuthController(VeltoPidRepository &repository, SessionStore &store, UrlOpener &urlOpener,
                   QObject *parent = nullptr);
    ~AuthController() override;

    const AuthState &state() const { return m_state; }
    bool signInPageOpened() const { return m_signInPageOpened; }

    // Where to find the web sign-in page that stands in for the main application, read at each quick
    // login (the configuration may change meanwhile); empty when there is none.
    void setSignInPage(std::function<QString()> page) { m_signInPage = std::move(page); }

    // Completes when the restore started by the constructor has ended.
    QCoro::Task<> restored();
    // True when signed in; false when refused because something else is loading, or when it failed.
    QCoro::Task<bool> login(QString identifier, QString password, bool rememberMe);
    QCoro::Task<> startQuickLogin();
    // True when the link signed the user in; a refused link or a failed exchange publishes the reason.
    QCoro::Task<bool> handleSsoCallback(QUrl uri);
    // Signs out locally in every case; rethrows the service's error afterwards.
    QCoro::Task<> logout();

    // The interface's actions: they return at once and publish state.
    Q_INVOKABLE void submitLogin(const QString &identifier, const QString &password, bool rememberMe);
    Q_INVOKABLE void beginQuickLogin();
    Q_INVOKABLE void signOut();
    // Reads the stored remember-me choice (true unless "false" is stored) and tells it with
    // rememberMeRead. A store that cannot be read tells nothing.
    Q_INVOKABLE void readRememberMe();

    // The hand-over link for a state and a code challenge.
    static QUrl handOverUri(const QString &state, const QString &codeChallenge);
    // The web sign-in page with the hand-over link's query appended to its own.
    static QUrl signInPageUri(const QString &page, const QUrl &handOver);
    static QString codeChallenge(const QString &verifier);
    static QString friendlyError(const QString &text);
    static QString randomUrlSafe(int byteCount);

signals:
    void stateChanged();
    void signInPageOpenedChanged();
    void rememberMeRead(bool rememberMe);

private:
    QCoro::Task<> restore();
    void publish(AuthState state);
    void setSignInPageOpened(bool opened);

    VeltoPidRepository &m_repository;
    SessionStore &m_store;
    UrlOpener &m_urlOpener;
    AuthState m_state = AuthState::initial();
    bool m_restored = false;
    std::optional<QString> m_pendingState;
    std::optional<QString> m_pendingVerifier;
    std::function<QString()> m_signInPage;
    bool m_signInPageOpened = false;

signals:
    void restoreFinished();
};
