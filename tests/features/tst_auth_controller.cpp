// The signed-in state: restore, password login, quick login and its callback, logout.
#include "core/network/api_exception.h"
#include "core/storage/session_store.h"
#include "features/auth/auth_controller.h"
#include "support/app_fixture.h"
#include "support/coro_wait.h"
#include "support/test_env.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

namespace {

const QString kInvalid = AuthController::kInvalidCallback;

} // namespace

// Qt Test pairs a slot with its `_data` namesake and runs it once per row, with init() and
// cleanup() around every row. A test usually scripts answers on the fixture's service, creates a
// controller through newContext(), and drives its coroutines with testing::wait. It then checks
// three places: the controller's state, the secure storage, and the links opened or requests
// recorded. Scripted answers and stored values have to be in place before the controller is
// created, because creating it starts the restore.
class TestAuthController : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void restore_data();
    void restore();
    void loginRefusedWhileLoading();
    void loginSucceedsAndFails();
    void quickLoginValues();
    void quickLoginWithoutMainApp();
    void quickLoginInBrowser_data();
    void quickLoginInBrowser();
    void callback_data();
    void callback();
    void callbackConsumesPendingValuesEvenWhenExchangeFails();
    void callbackAfterRestartUsesStoredValues();
    void friendlyError_data();
    void friendlyError();
    void logoutWithServiceUnreachable();

private:
    AuthController &signedOutController();

    // Non-null only between init() and cleanup(), so stored values, scripted answers and opened
    // links never carry over from one row to the next.
    std::unique_ptr<AppFixture> m_app;
};

void TestAuthController::init()
{
    m_app = std::make_unique<AppFixture>();
}

void TestAuthController::cleanup()
{
    // Without this reset, the next init() would build its new fixture while the old one still
    // existed, since make_unique runs before the assignment releases the previous object.
    m_app.reset();
}

AuthController &TestAuthController::signedOutController()
{
    AuthController &auth = m_app->newContext().authControllerProvider();
    // Waiting for the restore matters because login() is refused while the controller is still
    // loading, as loginRefusedWhileLoading() shows. Tests that need to act during the restore
    // create the controller themselves.
    testing::wait(auth.restored());
    return auth;
}

void TestAuthController::restore_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("meAnswer"); // "ok", "unreachable", "refused"
    QTest::addColumn<QString>("expectedUser");
    QTest::addColumn<bool>("credentialsKept");

    // The answer is "ok" here although it must not be used: restore() checks that the service was
    // never asked.
    QTest::newRow("nothing stored") << false << "ok" << QString() << false;
    // The stored user is called "cached" and the service's user "fresh", so the expected name
    // tells which of the two sources won.
    QTest::newRow("service confirms") << true << "ok"
                                      << "fresh" << true;
    QTest::newRow("service unreachable keeps cached user") << true << "unreachable"
                                                           << "cached" << true;
    QTest::newRow("renewal refused signs out") << true << "refused" << QString() << false;
}

void TestAuthController::restore()
{
    QFETCH(bool, stored);
    QFETCH(QString, meAnswer);
    QFETCH(QString, expectedUser);
    QFETCH(bool, credentialsKept);

    // The session has to be stored before newContext(), otherwise the restore would find nothing
    // and every row would behave like "nothing stored".
    if (stored)
        m_app->storeSession("cached");
    if (meAnswer == "ok")
        m_app->service.on(
            "GET", "/api/auth/me",
            FakeResponse::json(200, AppFixture::ok(QJsonObject{
                                        {"mainUser", QJsonObject{{"id", "7"}, {"username", "fresh"}}}})));
    else if (meAnswer == "unreachable")
        m_app->service.on("GET", "/api/auth/me", FakeResponse::dropped());
    else {
        // Signing out takes two refusals: the profile request answers 401, and the renewal that
        // follows is refused as well.
        m_app->service.on("GET", "/api/auth/me", FakeResponse::json(401, AppFixture::failure("expired")));
        m_app->service.on("POST", "/api/auth/refresh",
                          FakeResponse::json(401, AppFixture::failure("revoked")));
    }

    AppContext &context = m_app->newContext();
    AuthController &auth = context.authControllerProvider();
    // The starting state is recorded before connecting, since the signal reports only later
    // changes and the cached user might otherwise be missed.
    QList<AuthState> states{auth.state()};
    connect(&auth, &AuthController::stateChanged, this, [&] { states << auth.state(); });
    testing::wait(auth.restored());

    const AuthState &final = auth.state();
    QCOMPARE(final.loading, false);
    // No row may leave an error, not even an unreachable service or a refused renewal: the restore
    // was not asked for by the user, so it ends quietly.
    QCOMPARE(final.error, std::nullopt);
    // A missing user is mapped to an empty string, which is what the signed-out rows expect.
    QCOMPARE(final.user ? final.user->username : QString(), expectedUser);
    QCOMPARE(testing::wait(context.sessionStoreProvider().hasCredentials()), credentialsKept);
    if (stored) {
        // The remembered user shows at once while the session is checked.
        const bool cachedShownWhileLoading =
            std::any_of(states.cbegin(), states.cend(), [](const AuthState &s) {
                return s.loading && s.user && s.user->username == "cached";
            });
        QVERIFY(cachedShownWhileLoading);
    } else {
        // Without stored credentials the restore must end without any request to the service.
        QCOMPARE(m_app->service.count("GET", "/api/auth/me"), 0);
    }
}

void TestAuthController::loginRefusedWhileLoading()
{
    m_app->storeSession();
    // held() keeps the answer back until releaseHeld(), which freezes the controller in the middle
    // of its restore.
    m_app->service.on(
        "GET", "/api/auth/me",
        FakeResponse::json(200, AppFixture::ok(QJsonObject{{"mainUser", QJsonObject{{"id", "7"}}}})).held());
    AuthController &auth = m_app->newContext().authControllerProvider();
    // The request is sent asynchronously, so the check has to be retried while the event loop
    // runs; a plain QCOMPARE would look too early.
    QTRY_COMPARE(m_app->service.heldCount(), 1);
    QVERIFY(auth.state().loading);

    // The refusal shows up as a false result, and the request count below proves that the password
    // never left the application.
    QCOMPARE(testing::wait(auth.login("demo", "pw", true)), false);
    QCOMPARE(m_app->service.count("POST", "/auth/login"), 0);
    // The answer must be released before the wait, because the restore cannot finish while its
    // request is unanswered.
    m_app->service.releaseHeld();
    testing::wait(auth.restored());
}

void TestAuthController::loginSucceedsAndFails()
{
    AuthController &auth = signedOutController();
    m_app->service.enqueue("POST", "/auth/login",
                           FakeResponse::json(200, AppFixture::ok(AppFixture::tokens("demo"))));
    // The password has an inner and a trailing space on purpose: the body check below fails if it
    // is trimmed or otherwise altered on the way.
    QVERIFY(testing::wait(auth.login("demo", "p w ", false)));
    QCOMPARE(auth.state().user->username, QString("demo"));
    QCOMPARE(auth.state().loading, false);
    const QJsonObject body = m_app->service.requestsTo("/auth/login").constLast().jsonBody();
    QCOMPARE(body.value("usernameOrEmail").toString(), QString("demo"));
    QCOMPARE(body.value("password").toString(), QString("p w "));
    QCOMPARE(body.value("rememberMe").toBool(), false);
    QCOMPARE(m_app->secure.values().value("refresh_token"), QString("r1"));
    // The flag is kept as text, so declining to be remembered is stored as "false" and not by
    // leaving the key out.
    QCOMPARE(m_app->secure.values().value("remember_me"), QString("false"));

    // A failure keeps the user shown and turns the service's words into the product's sentence.
    m_app->service.enqueue("POST", "/auth/login",
                           FakeResponse::json(401, AppFixture::failure("Invalid credentials")));
    QVERIFY(!testing::wait(auth.login("demo", "wrong", true)));
    QCOMPARE(auth.state().user->username, QString("demo"));
    QCOMPARE(auth.state().loading, false);
    QCOMPARE(auth.state().error, QString("用户名、邮箱或密码错误，请重新输入"));
}

void TestAuthController::quickLoginValues()
{
    AuthController &auth = signedOutController();
    testing::wait(auth.startQuickLogin());
    QCOMPARE(m_app->opener.opened.size(), 1);
    const QUrl uri = m_app->opener.opened.constFirst();
    QCOMPARE(uri.scheme(), QString("veltoacg"));
    QCOMPARE(uri.host(), QString("auth"));
    QCOMPARE(uri.path(), QString("/authorize"));

    const QUrlQuery query(uri);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    QStringList keys;
    for (const auto &item : items)
        keys << item.first;
    // Comparing whole lists fixes the order of the parameters as well as their names, and fails if
    // one is added.
    QCOMPARE(keys, QStringList({"clientId", "redirectUri", "state", "codeChallenge", "codeChallengeMethod"}));
    // Checked on the encoded link, since reading the value through QUrlQuery could hide whether
    // the colon and slashes were percent-encoded.
    QVERIFY(uri.toEncoded().contains("redirectUri=veltopid%3A%2F%2Fauth%2Fcallback"));
    QCOMPARE(query.queryItemValue("clientId"), QString("velto-pid"));
    QCOMPARE(query.queryItemValue("codeChallengeMethod"), QString("S256"));

    const QString state = query.queryItemValue("state");
    const QString challenge = query.queryItemValue("codeChallenge");
    const QString verifier = m_app->secure.values().value("pending_sso_verifier");
    QCOMPARE(m_app->secure.values().value("pending_sso_state"), state);
    QCOMPARE(state.size(), 32);
    QCOMPARE(verifier.size(), 43);
    // A SHA-256 digest has 32 bytes. In base64 without padding, the first 30 bytes give 40
    // characters and the last 2 give 3 more, hence 43.
    QCOMPARE(challenge.size(), 43);
    // The URL-safe base64 alphabet; a "+", "/" or padding "=" in any of the three values fails the
    // match.
    const QRegularExpression alphabet("^[A-Za-z0-9_-]+$");
    for (const QString &value : {state, verifier, challenge})
        QVERIFY2(alphabet.match(value).hasMatch(), qPrintable(value));
    // The hash is taken over the verifier's characters as they stand, not over the bytes they
    // would decode to. The challenge is decoded before comparing, so both sides are raw 32-byte
    // digests.
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    QCOMPARE(QByteArray::fromBase64(challenge.toLatin1(), QByteArray::Base64UrlEncoding), digest);

    // A second hand-over draws new values.
    testing::wait(auth.startQuickLogin());
    QVERIFY(QUrlQuery(m_app->opener.opened.constLast()).queryItemValue("state") != state);
    QCOMPARE(auth.state().error, std::nullopt);
}

void TestAuthController::quickLoginWithoutMainApp()
{
    AuthController &auth = signedOutController();
    m_app->opener.result = false;
    testing::wait(auth.startQuickLogin());
    // The failed opening must reach the user as an error, and loading must be false again so that
    // the controller is not left busy.
    QCOMPARE(auth.state().error, AuthController::kNoMainApp);
    QCOMPARE(auth.state().loading, false);
    // The values stay stored: the main application may still answer.
    QVERIFY(m_app->secure.values().contains("pending_sso_state"));
}

void TestAuthController::quickLoginInBrowser_data()
{
    QTest::addColumn<QString>("page");      // the configuration's web sign-in page
    QTest::addColumn<bool>("browserOpens"); // the desktop opens web links
    QTest::addColumn<QString>("opened");    // the second link opened, "" for none
    QTest::addColumn<QString>("error");

    // Ends at "state=" because the rest differs on every run. The test matches this text as a
    // prefix and compares the remainder with the hand-over link.
    const QString query = "clientId=velto-pid&redirectUri=veltopid%3A%2F%2Fauth%2Fcallback&state=";
    QTest::newRow("page named") << "https://acct.example/auth/sso/authorize" << true
                                << "https://acct.example/auth/sso/authorize?" + query << "";
    // The page already has a query, so the hand-over's parameters are joined with "&"; a second
    // "?" would make them part of the value of lang.
    QTest::newRow("page with a query of its own")
        << "https://acct.example/sso?lang=zh" << true << "https://acct.example/sso?lang=zh&" + query << "";
    // With no page to fall back to, only the hand-over link is tried and the error is the same as
    // without the main application.
    QTest::newRow("no page named") << "" << true << "" << AuthController::kNoMainApp;
    QTest::newRow("browser fails too") << "https://acct.example/auth/sso/authorize" << false
                                       << "https://acct.example/auth/sso/authorize?" + query
                                       << AuthController::kNoMainApp;
}

void TestAuthController::quickLoginInBrowser()
{
    QFETCH(QString, page);
    QFETCH(bool, browserOpens);
    QFETCH(QString, opened);
    QFETCH(QString, error);

    m_app->serveConfig({{"ssoAuthorizeUrl", page}});
    // Guards the rows that follow: if the configuration had not been taken over, a row would run
    // as if no page were named and fail for a misleading reason.
    QCOMPARE(m_app->config->config().ssoAuthorizeUrl, page);
    // The hand-over scheme is refused in every row, which forces the fallback; refusing "https"
    // too makes the browser fail as well.
    m_app->opener.refusedSchemes = browserOpens ? QStringList{"veltoacg"} : QStringList{"veltoacg", "https"};
    AuthController &auth = signedOutController();
    QSignalSpy notice(&auth, &AuthController::signInPageOpenedChanged);
    testing::wait(auth.startQuickLogin());

    // The opener records refused links too, so the count is one for the hand-over alone and two
    // once the page was tried, even when the browser failed.
    QCOMPARE(m_app->opener.opened.size(), opened.isEmpty() ? 1 : 2);
    QCOMPARE(auth.state().error.value_or(""), error);
    // The notice is shown exactly when the page did open, so it never appears together with an
    // error.
    QCOMPARE(auth.signInPageOpened(), error.isEmpty());
    if (opened.isEmpty())
        return;
    // The page gets the hand-over's query unchanged: the callback it sends is checked the same way.
    const QUrl handOver = m_app->opener.opened.at(0);
    const QUrl browser = m_app->opener.opened.at(1);
    QVERIFY2(browser.toString(QUrl::FullyEncoded).startsWith(opened), qPrintable(browser.toString()));
    QVERIFY(browser.query(QUrl::FullyEncoded).endsWith(handOver.query(QUrl::FullyEncoded)));
    if (!error.isEmpty())
        return;

    // Signing in (here through the callback the page sends) clears the notice.
    const QString state = QUrlQuery(handOver).queryItemValue("state");
    m_app->service.on("POST", "/auth/sso/exchange", FakeResponse::json(200, AppFixture::ok(AppFixture::tokens())));
    testing::wait(auth.handleSsoCallback(QUrl("veltopid://auth/callback?code=c&state=" + state)));
    QVERIFY(auth.state().signedIn());
    QVERIFY(!auth.signInPageOpened());
    // One change when the page opened and one when signing in cleared the notice; a third would
    // mean a needless signal.
    QCOMPARE(notice.size(), 2);
}

void TestAuthController::callback_data()
{
    QTest::addColumn<QString>("link");     // %1 is replaced by the pending state
    QTest::addColumn<bool>("pending");     // a hand-over was started
    QTest::addColumn<QString>("expected"); // "ignored", "invalid" or "signed in"

    // The first three rows each change one part of the valid link (scheme, host or path), so each
    // part is shown to matter by itself.
    QTest::newRow("other scheme") << "https://auth/callback?code=c&state=%1" << true << "ignored";
    QTest::newRow("other host") << "veltopid://login/callback?code=c&state=%1" << true << "ignored";
    QTest::newRow("other path") << "veltopid://auth/done?code=c&state=%1" << true << "ignored";
    QTest::newRow("no code") << "veltopid://auth/callback?state=%1" << true << "invalid";
    // The "x" before %1 gives a state that contains the right value but is not equal to it, so a
    // partial match must not pass.
    QTest::newRow("state differs") << "veltopid://auth/callback?code=c&state=x%1" << true << "invalid";
    // The pending state is present under another name, which must not count.
    QTest::newRow("no state") << "veltopid://auth/callback?code=c&other=%1" << true << "invalid";
    QTest::newRow("nothing pending") << "veltopid://auth/callback?code=c&state=%1" << false << "invalid";
    QTest::newRow("valid") << "veltopid://auth/callback?code=c&state=%1" << true << "signed in";
}

void TestAuthController::callback()
{
    QFETCH(QString, link);
    QFETCH(bool, pending);
    QFETCH(QString, expected);

    AuthController &auth = signedOutController();
    QString state = QStringLiteral("none");
    if (pending) {
        testing::wait(auth.startQuickLogin());
        state = QUrlQuery(m_app->opener.opened.constLast()).queryItemValue("state");
    }
    // The exchange would succeed in every row, so a link accepted by mistake signs in and is
    // counted instead of failing for another reason.
    m_app->service.on("POST", "/auth/sso/exchange",
                      FakeResponse::json(200, AppFixture::ok(AppFixture::tokens("sso"))));
    // A copy, so that the later comparison sees the state from before the call.
    const AuthState before = auth.state();
    testing::wait(auth.handleSsoCallback(QUrl(link.arg(state))));

    if (expected == "ignored") {
        QCOMPARE(auth.state(), before);
        QVERIFY(m_app->secure.values().contains("pending_sso_state"));
    } else if (expected == "invalid") {
        QCOMPARE(auth.state().error, kInvalid);
        QCOMPARE(auth.state().loading, false);
        // A rejected link does not use up the pending values: they are still there if a hand-over
        // was started, and the genuine callback can still arrive.
        QCOMPARE(m_app->secure.values().contains("pending_sso_state"), pending);
    } else {
        QCOMPARE(auth.state().user->username, QString("sso"));
        const QJsonObject body = m_app->service.requestsTo("/auth/sso/exchange").constLast().jsonBody();
        QCOMPARE(body.value("code").toString(), QString("c"));
        QCOMPARE(body.value("clientId").toString(), QString("velto-pid"));
        QCOMPARE(body.value("codeVerifier").toString().size(), 43);
        // Quick login has no choice to offer, and its session is stored as a remembered one.
        QCOMPARE(m_app->secure.values().value("remember_me"), QString("true"));
    }
    if (expected != "signed in")
        QCOMPARE(m_app->service.count("POST", "/auth/sso/exchange"), 0);
}

void TestAuthController::callbackConsumesPendingValuesEvenWhenExchangeFails()
{
    AuthController &auth = signedOutController();
    testing::wait(auth.startQuickLogin());
    const QString state = QUrlQuery(m_app->opener.opened.constLast()).queryItemValue("state");
    const QUrl link(QString("veltopid://auth/callback?code=c&state=%1").arg(state));
    m_app->service.on("POST", "/auth/sso/exchange",
                      FakeResponse::json(400, AppFixture::failure("授权码已失效")));

    testing::wait(auth.handleSsoCallback(link));
    QCOMPARE(auth.state().error, QString("授权码已失效"));
    QCOMPARE(auth.state().loading, false);
    // Once a link passes the state check its values are spent, whatever the exchange answers. This
    // differs from a link rejected beforehand, which leaves them stored.
    QVERIFY(!m_app->secure.values().contains("pending_sso_state"));
    QVERIFY(!m_app->secure.values().contains("pending_sso_verifier"));

    // The same link again finds nothing pending, so it is rejected locally and the exchange count
    // stays at one.
    testing::wait(auth.handleSsoCallback(link));
    QCOMPARE(auth.state().error, kInvalid);
    QCOMPARE(m_app->service.count("POST", "/auth/sso/exchange"), 1);
}

void TestAuthController::callbackAfterRestartUsesStoredValues()
{
    // The hand-over was started by an earlier run; this run only has the stored pair.
    m_app->secure.values().insert("pending_sso_state", "s-from-before");
    m_app->secure.values().insert("pending_sso_verifier", "v-from-before");
    m_app->service.on("POST", "/auth/sso/exchange",
                      FakeResponse::json(200, AppFixture::ok(AppFixture::tokens("sso"))));
    // The restore is deliberately not awaited here, unlike in signedOutController().
    AuthController &auth = m_app->newContext().authControllerProvider();
    // Delivered before the restore has finished: handled after it.
    testing::wait(auth.handleSsoCallback(QUrl("veltopid://auth/callback?code=c2&state=s-from-before")));
    QCOMPARE(auth.state().user->username, QString("sso"));
    QCOMPARE(m_app->service.requestsTo("/auth/sso/exchange")
                 .constLast()
                 .jsonBody()
                 .value("codeVerifier")
                 .toString(),
             QString("v-from-before"));
}

void TestAuthController::friendlyError_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString wrong = "用户名、邮箱或密码错误，请重新输入";
    const QString timeout = "登录请求超时，请检查网络后重试";
    const QString unreachable = "无法连接登录服务，请稍后重试";
    QTest::newRow("invalid credentials, any case") << "Invalid Credentials" << wrong;
    QTest::newRow("service wording") << "用户名或密码错误" << wrong;
    // The text goes on after the known words, so the match is on a part of the text and not on the
    // whole.
    QTest::newRow("password wrong") << "密码错误次数过多" << wrong;
    QTest::newRow("timeout, any case") << "ApiException: TIMEOUT" << timeout;
    QTest::newRow("client timeout sentence") << "连接超时，请检查网络后重试" << timeout;
    QTest::newRow("connection") << "Connection refused" << unreachable;
    QTest::newRow("client unreachable sentence") << "无法连接 VeltoPID 服务" << unreachable;
    // The text matches both groups, which fixes the order of the checks: credentials first, then
    // timeout.
    QTest::newRow("credentials win over timeout") << "timeout: invalid credentials" << wrong;
    QTest::newRow("other text passes") << "远程配置尚未提供登录地址"
                                       << "远程配置尚未提供登录地址";
    // The prefix goes, and so do the spaces around what is left.
    QTest::newRow("prefixes removed") << "Exception:  账号已停用 "
                                      << "账号已停用";
    // Nothing remains after the prefix is removed, so the general sentence is used instead of an
    // empty error.
    QTest::newRow("prefix alone") << "Exception: "
                                  << "登录失败，请稍后重试";
    QTest::newRow("empty") << ""
                           << "登录失败，请稍后重试";
}

void TestAuthController::friendlyError()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(AuthController::friendlyError(text), expected);
}

void TestAuthController::logoutWithServiceUnreachable()
{
    m_app->storeSession();
    m_app->service.on(
        "GET", "/api/auth/me",
        FakeResponse::json(200, AppFixture::ok(QJsonObject{{"mainUser", QJsonObject{{"id", "7"}}}})));
    // Set to "false" after the session is stored, so that the last check can tell a preserved
    // choice from a reset one.
    m_app->secure.values().insert("remember_me", "false");
    AuthController &auth = m_app->newContext().authControllerProvider();
    testing::wait(auth.restored());
    QVERIFY(auth.state().user);

    // Stopped only after the restore, so that logout is the first call to meet the unreachable
    // service.
    m_app->service.stop();
    // logout() reports the failure to its caller, yet the user and the stored credentials must be
    // gone all the same: signing out locally does not depend on the service.
    QVERIFY(testing::failureOf<ApiException>(auth.logout()));
    QVERIFY(!auth.state().user);
    QCOMPARE(auth.state().loading, false);
    QVERIFY(!m_app->secure.values().contains("access_token"));
    QVERIFY(!m_app->secure.values().contains("refresh_token"));
    QVERIFY(!m_app->secure.values().contains("session_user"));
    QCOMPARE(m_app->secure.values().value("remember_me"), QString("false"));
}

// Provides main(). The moc include after it is needed because a Q_OBJECT class is defined in this
// source file and not in a header.
VELTOPID_TEST_MAIN(TestAuthController)
#include "tst_auth_controller.moc"
