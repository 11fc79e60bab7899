// The service protocol: endpoints, bodies, the envelope and the login base.
#include "core/config/app_config_service.h"
#include "core/network/api_client.h"
#include "core/network/api_exception.h"
#include "core/storage/session_store.h"
#include "data/velto_pid_repository.h"
#include "domain/models/decode_error.h"
#include "support/coro_wait.h"
#include "support/fake_service.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QSettings>
#include <QtTest>

namespace {

// Wraps a payload in the success envelope that VeltoPidRepository::data() unwraps. It takes an
// object only, so the history tests, whose data is an array, build their envelopes by hand.
QJsonObject ok(const QJsonObject &data)
{
    return QJsonObject{{"success", true}, {"data", data}};
}

// The login payload shared by the login and exchange tests. The user id is a number here on
// purpose to the checks: loginPostsToLoginBase() expects it back as the string "3".
QJsonObject tokens()
{
    return QJsonObject{{"token", "a1"},
                       {"refreshToken", "r1"},
                       {"tokenExpiresIn", 900},
                       {"user", QJsonObject{{"id", 3}, {"username", "demo"}}}};
}

QString configDocument(quint16 servicePort, const QString &loginUrl)
{
    QJsonObject document{{"backendBaseUrl", QString("http://localhost:%1").arg(servicePort)}};
    if (!loginUrl.isEmpty())
        document.insert("loginUrl", loginUrl);
    return QString::fromUtf8(QJsonDocument(document).toJson());
}

} // namespace

// Runs the repository against two local servers, one for the service and one for the account
// system, so a request sent to the wrong host is missing from one record and present in the other.
// Qt Test calls init() and cleanup() around each test function and each data row, so a test starts
// with a fresh configuration, client and repository, while the servers and the store are reused
// and have to be emptied.
class TestRepository : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void endpoints_data();
    void endpoints();
    void envelope_data();
    void envelope();
    void loginPostsToLoginBase();
    void loginFailures();
    void noLoginAddressSendsNothing();
    void exchangeBody();
    void serviceOperations();
    void historyIsTolerant();
    void answerIgnoringOperations();
    void strictPayloadsFailToDecode();
    void configurationChangesReachNextCall();

private:
    void useConfig(const QString &document);

    FakeService m_service;
    FakeService m_accounts;
    // Has to be declared before m_session, which is built on it. Tests write tokens straight into
    // its values.
    MemorySecureStore m_secure;
    SessionStore m_session{m_secure};
    // The order of these three matters: members are destroyed in reverse, so the repository goes
    // before the client and the configuration it was built on.
    std::unique_ptr<AppConfigService> m_config;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<VeltoPidRepository> m_repository;
};

void TestRepository::init()
{
    // The servers come first because the configuration document needs their ports. cleanup() does
    // not stop them, so start() must also succeed when it is called again on the same object.
    QVERIFY(m_service.start());
    QVERIFY(m_accounts.start());
    // The store outlives a single test, so this drops what an earlier one left, such as the
    // refresh token that loginFailures() adds.
    m_secure.values().clear();
    // serviceOperations() expects this value back as "Bearer tok", and loginPostsToLoginBase()
    // checks that it is not sent to the account system.
    m_secure.values().insert("access_token", "tok");
    m_config = std::make_unique<AppConfigService>(m_service.url("/veltopid.txt"));
    // The fake services listen on 127.0.0.1, which the document rules do not accept over plain http;
    // "localhost" is.
    useConfig(configDocument(m_service.port(),
                             QString("http://localhost:%1/api/auth/login").arg(m_accounts.port())));
    // The client is given its base address here, after the refresh, so that it gets the one from
    // the document. A later configuration reaches it only through updateBaseUrl().
    m_api = std::make_unique<ApiClient>(m_session, m_config->config().backendBaseUrl);
    m_repository = std::make_unique<VeltoPidRepository>(*m_api, *m_config);
}

void TestRepository::cleanup()
{
    // Torn down in the reverse of the order in init(). m_config stays until the next init()
    // replaces it, when nothing built on it is left.
    m_repository.reset();
    m_api.reset();
    m_service.clearScripts();
    // Tests count requests and pick them by index, so records left by an earlier test would shift
    // value(0) and break the counts.
    m_service.clearRequests();
    m_accounts.clearScripts();
    m_accounts.clearRequests();
}

// Publishes a document on the service and waits until the configuration has loaded it, so the next
// line of a test can rely on it. It can be called again within a test to change the configuration.
// It does not touch m_api.
void TestRepository::useConfig(const QString &document)
{
    m_service.on("GET", "/veltopid.txt", FakeResponse::text(200, document.toUtf8()));
    testing::wait(m_config->refresh());
}

void TestRepository::endpoints_data()
{
    QTest::addColumn<QString>("loginUrl");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("exchange");
    // An address that already names the login endpoint is used as it is, and the exchange address
    // takes the place of its last segment: ".../auth/login" becomes ".../auth/sso/exchange".
    QTest::newRow("full login endpoint") << "https://acct.example/api/auth/login"
                                         << "https://acct.example/api/auth/login"
                                         << "https://acct.example/api/auth/sso/exchange";
    QTest::newRow("host only") << "https://acct.example"
                               << "https://acct.example/auth/login"
                               << "https://acct.example/auth/sso/exchange";
    // Only the full endpoint is recognised. A path ending in "/auth" counts as a plain prefix, so
    // "/api/auth" plus "/auth/login" gives a doubled "auth".
    QTest::newRow("path prefix") << "https://acct.example/api/auth"
                                 << "https://acct.example/api/auth/auth/login"
                                 << "https://acct.example/api/auth/auth/sso/exchange";
    // The path is extended in front of the query: "/v2?tenant=x" becomes
    // "/v2/auth/login?tenant=x".
    QTest::newRow("port and query kept") << "http://localhost:8080/v2?tenant=x"
                                         << "http://localhost:8080/v2/auth/login?tenant=x"
                                         << "http://localhost:8080/v2/auth/sso/exchange?tenant=x";
    QTest::newRow("trailing slash") << "https://acct.example/base/"
                                    << "https://acct.example/base/auth/login"
                                    << "https://acct.example/base/auth/sso/exchange";
}

void TestRepository::endpoints()
{
    QFETCH(QString, loginUrl);
    // QTEST compares with the named column of the current row, so the expected values need no
    // QFETCH.
    QTEST(VeltoPidRepository::loginEndpoint(loginUrl).toString(), "login");
    QTEST(VeltoPidRepository::exchangeEndpoint(loginUrl).toString(), "exchange");
}

void TestRepository::envelope_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("message"); // "" when the payload is returned
    QTest::addColumn<QString>("code");    // "-" for none
    QTest::newRow("payload") << QByteArray(R"({"success":true,"data":{"a":1}})") << ""
                             << "-";
    // Success alone is not enough: data has to be an object, so null and an array both end in the
    // same message.
    QTest::newRow("data null") << QByteArray(R"({"success":true,"data":null})") << "服务响应缺少数据"
                               << "-";
    QTest::newRow("data array") << QByteArray(R"({"success":true,"data":[]})") << "服务响应缺少数据"
                                << "-";
    QTest::newRow("failure with message and code")
        << QByteArray(R"({"success":false,"message":"Cookie 无效","error":"BAD_COOKIE"})") << "Cookie 无效"
        << "BAD_COOKIE";
    // A numeric error is turned into text, 7 into "7", and a missing message is replaced by a
    // general one.
    QTest::newRow("failure without message") << QByteArray(R"({"success":false,"error":7})") << "请求失败"
                                             << "7";
    // Only the JSON value true counts as success; the string "true" is a failure even though data
    // is a valid object.
    QTest::newRow("success as a string") << QByteArray(R"({"success":"true","data":{}})") << "请求失败"
                                         << "-";
    QTest::newRow("empty answer") << QByteArray("{}") << "请求失败"
                                  << "-";
}

void TestRepository::envelope()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, message);
    QFETCH(QString, code);
    const QJsonObject object = QJsonDocument::fromJson(answer).object();
    try {
        // Either returns the payload or throws. If it returns for a row that expects a failure,
        // the message column is not empty and the next check fails.
        const QJsonObject payload = VeltoPidRepository::data(object);
        QVERIFY(message.isEmpty());
        QCOMPARE(payload, object.value("data").toObject());
    } catch (const ApiException &error) {
        QCOMPARE(error.message(), message);
        // An absent code becomes "-", the marker the rows use for none.
        QCOMPARE(error.code().value_or("-"), code);
        // The failure was read from the body and not from an HTTP status, so no status is
        // attached.
        QCOMPARE(error.statusCode(), std::nullopt);
    }
}

void TestRepository::loginPostsToLoginBase()
{
    m_accounts.on("POST", "/api/auth/login", FakeResponse::json(200, ok(tokens())));
    const AuthTokens result = testing::wait(m_repository->login("demo@example.com", " pass word ", false));
    QCOMPARE(result.token, QString("a1"));
    QCOMPARE(result.user.id, QString("3"));

    // value(0) gives a default-made request when none arrived, so a missing login fails the
    // comparisons below instead of reading past the end.
    const auto request = m_accounts.requestsTo("/api/auth/login").value(0);
    // The spaces around the password must arrive untouched; trimming them would change the
    // password.
    QCOMPARE(request.jsonBody(), (QJsonObject{{"usernameOrEmail", "demo@example.com"},
                                              {"password", " pass word "},
                                              {"rememberMe", false}}));
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    // A session token is stored at this point, so this shows that login leaves it out, not that
    // there was none to send.
    QVERIFY(!request.hasHeader("Authorization"));
    QCOMPARE(m_service.requestsTo("/api/auth/login").size(), 0);
}

void TestRepository::loginFailures()
{
    // A refusal inside a 200 answer: the message comes from the envelope and the error carries no
    // status, unlike the 401 further down.
    m_accounts.enqueue("POST", "/api/auth/login",
                       FakeResponse::json(200, QJsonObject{{"success", false}, {"message", "密码错误"}}));
    auto error = testing::failureOf<ApiException>(m_repository->login("u", "p", true));
    QCOMPARE(error->message(), QString("密码错误"));
    QCOMPARE(error->statusCode(), std::nullopt);

    m_accounts.enqueue("POST", "/api/auth/login",
                       FakeResponse::json(200, QJsonObject{{"success", true}, {"data", QJsonValue::Null}}));
    QCOMPARE(testing::failureOf<ApiException>(m_repository->login("u", "p", true))->message(),
             QString("服务响应缺少数据"));

    // A 401 from the account system is a wrong password, never a reason to renew the session.
    m_secure.values().insert("refresh_token", "r");
    m_accounts.enqueue("POST", "/api/auth/login",
                       FakeResponse::json(401, QJsonObject{{"message", "账号或密码错误"}}));
    error = testing::failureOf<ApiException>(m_repository->login("u", "p", true));
    QCOMPARE(error->message(), QString("账号或密码错误"));
    QCOMPARE(error->statusCode(), 401);
    // With a refresh token stored a renewal would be possible, so both servers are checked for
    // one.
    QCOMPARE(m_service.count("POST", "/api/auth/refresh") + m_accounts.count("POST", "/api/auth/refresh"), 0);
}

void TestRepository::noLoginAddressSendsNothing()
{
    // Replaces the document from init() while keeping the same repository, which must therefore
    // look up the login address on each call.
    useConfig(configDocument(m_service.port(), QString()));
    QCOMPARE(testing::failureOf<ApiException>(m_repository->login("u", "p", true))->message(),
             VeltoPidRepository::kNoLoginUrl);
    QCOMPARE(testing::failureOf<ApiException>(m_repository->exchangeSsoCode("c", "v"))->message(),
             VeltoPidRepository::kNoLoginUrl);
    // Only the account server can be expected to be empty; the service has already answered the
    // configuration fetches.
    QCOMPARE(m_accounts.requests().size(), 0);
}

void TestRepository::exchangeBody()
{
    m_accounts.on("POST", "/api/auth/sso/exchange", FakeResponse::json(200, ok(tokens())));
    QCOMPARE(testing::wait(m_repository->exchangeSsoCode("code1", "verifier1")).refreshToken, QString("r1"));
    // The caller passes just the code and the verifier; the repository itself adds the client id
    // and rememberMe.
    QCOMPARE(m_accounts.requestsTo("/api/auth/sso/exchange").value(0).jsonBody(),
             (QJsonObject{{"clientId", "velto-pid"},
                          {"code", "code1"},
                          {"codeVerifier", "verifier1"},
                          {"rememberMe", true}}));
}

void TestRepository::serviceOperations()
{
    m_service.on(
        "GET", "/api/auth/me",
        FakeResponse::json(200, ok(QJsonObject{{"mainUser", QJsonObject{{"id", "9"}, {"nickname", "N"}}}})));
    QCOMPARE(testing::wait(m_repository->me()).displayName(), QString("N"));

    m_service.on("POST", "/api/pixiv/resolve",
                 FakeResponse::json(200, ok(QJsonObject{{"pixivId", "100001"}, {"title", "星空"}})));
    QCOMPARE(testing::wait(m_repository->resolve(" 100001 ", CacheMode::Keep)).title, QString("星空"));
    const auto resolve = m_service.requestsTo("/api/pixiv/resolve").value(0);
    // The input goes out with its spaces, as typed, and CacheMode::Keep travels as "keep".
    QCOMPARE(resolve.jsonBody(), (QJsonObject{{"input", " 100001 "}, {"cacheMode", "keep"}}));
    QCOMPARE(resolve.header("Authorization"), QByteArray("Bearer tok"));
    QCOMPARE(resolve.header("Content-Type"), QByteArray("application/json"));

    const QJsonObject status{{"bound", true}, {"pixivUserId", "123"}, {"cookieFingerprint", "ab12"}};
    m_service.on("GET", "/api/pixiv/cookie", FakeResponse::json(200, ok(status)));
    QCOMPARE(testing::wait(m_repository->cookieStatus()).pixivUserId, std::optional<QString>("123"));
    m_service.on("PUT", "/api/pixiv/cookie", FakeResponse::json(200, ok(status)));
    QVERIFY(testing::wait(m_repository->saveCookie("PHPSESSID=123_abc; a=b")).bound);
    // last() and not value(0): the status lookup above went to the same path, so the first record
    // is that GET, which has no cookie in it.
    QCOMPARE(m_service.requestsTo("/api/pixiv/cookie").last().jsonBody(),
             (QJsonObject{{"cookie", "PHPSESSID=123_abc; a=b"}}));

    m_service.on(
        "GET", "/api/config/ad",
        FakeResponse::json(
            200, ok(QJsonObject{{"adEnabled", true},
                                {"adItems", QJsonArray{QJsonObject{{"id", "1"}, {"title", "t"}}}}})));
    QCOMPARE(testing::wait(m_repository->adConfig()).adItems.size(), 1);
}

void TestRepository::historyIsTolerant()
{
    // The 5 in the middle is not an object and is skipped without failing the list, so two entries
    // remain and items[1] is the one with id "2".
    m_service.enqueue(
        "GET", "/api/pixiv/history",
        FakeResponse::json(200, QJsonObject{{"success", true},
                                            {"data", QJsonArray{QJsonObject{{"pixivId", "1"}}, 5,
                                                                QJsonObject{{"pixivId", "2"}}}}}));
    const auto items = testing::wait(m_repository->history());
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[1].pixivId, QString("2"));

    // A refusal in the envelope gives an empty history rather than an exception; the HTTP 500
    // below still throws.
    m_service.enqueue("GET", "/api/pixiv/history",
                      FakeResponse::json(200, QJsonObject{{"success", false}, {"message", "x"}}));
    QVERIFY(testing::wait(m_repository->history()).isEmpty());

    m_service.enqueue("GET", "/api/pixiv/history", FakeResponse::json(500, QJsonObject{{"message", "坏了"}}));
    QCOMPARE(testing::failureOf<ApiException>(m_repository->history())->message(), QString("坏了"));
}

void TestRepository::answerIgnoringOperations()
{
    // For these operations the HTTP status alone decides: a 200 counts as done even with success
    // false, or with a body that is not JSON.
    m_service.on("DELETE", "/api/pixiv/cookie", FakeResponse::json(200, QJsonObject{{"success", false}}));
    testing::wait(m_repository->deleteCookie());
    m_service.on("POST", "/api/auth/logout", FakeResponse::text(200, "<html>ok</html>", "text/html"));
    testing::wait(m_repository->logout(std::nullopt));
    // Without a refresh token the key is still sent, holding null. A missing key would read as
    // Undefined, which is not equal to Null.
    QCOMPARE(m_service.requestsTo("/api/auth/logout").value(0).jsonValue().toObject().value("refreshToken"),
             QJsonValue(QJsonValue::Null));
    QVERIFY(m_service.requestsTo("/api/auth/logout").value(0).jsonBody().contains("refreshToken"));
    testing::wait(m_repository->logout(QString("r9")));
    QCOMPARE(m_service.requestsTo("/api/auth/logout").value(1).jsonBody(),
             (QJsonObject{{"refreshToken", "r9"}}));

    // Ignoring the body does not hide an HTTP failure: a 503 is still reported with its message.
    m_service.on("DELETE", "/api/pixiv/cookie", FakeResponse::json(503, QJsonObject{{"message", "维护中"}}));
    QCOMPARE(testing::failureOf<ApiException>(m_repository->deleteCookie())->message(), QString("维护中"));
}

void TestRepository::strictPayloadsFailToDecode()
{
    // The envelope is valid here and only the payload has the wrong shape, so the failure must be
    // a DecodeError and not an ApiException.
    m_service.on("GET", "/api/auth/me", FakeResponse::json(200, ok(QJsonObject{{"mainUser", "x"}})));
    QVERIFY_THROWS_EXCEPTION(DecodeError, testing::wait(m_repository->me()));
    m_service.on("POST", "/api/pixiv/resolve", FakeResponse::json(200, ok(QJsonObject{{"pages", "x"}})));
    QVERIFY_THROWS_EXCEPTION(DecodeError, testing::wait(m_repository->resolve("1", CacheMode::Temporary)));
    // Works on a copy of the complete payload, so the missing token is the only difference from a
    // login that succeeds.
    QJsonObject noToken = tokens();
    noToken.remove("token");
    m_accounts.on("POST", "/api/auth/login", FakeResponse::json(200, ok(noToken)));
    QVERIFY_THROWS_EXCEPTION(DecodeError, testing::wait(m_repository->login("u", "p", true)));
}

void TestRepository::configurationChangesReachNextCall()
{
    // Local to this test, so it is gone before cleanup() runs; nothing may be sent to it after the
    // function returns.
    FakeService moved;
    QVERIFY(moved.start());
    moved.on("GET", "/api/pixiv/history", FakeResponse::json(200, QJsonObject{{"data", QJsonArray{}}}));
    moved.on("POST", "/auth/login", FakeResponse::json(200, ok(tokens())));
    // The document is still fetched from m_service, but both addresses in it now point to the new
    // server. The login address is a bare host, which is why the script above listens on
    // "/auth/login" and not "/api/auth/login".
    useConfig(configDocument(moved.port(), QString("http://localhost:%1").arg(moved.port())));
    // history() goes through the client, whose base address has to be pushed in; login() needs no
    // such step, since the repository takes its address from the configuration.
    m_api->updateBaseUrl(m_config->config().backendBaseUrl);
    testing::wait(m_repository->history());
    testing::wait(m_repository->login("u", "p", true));
    QCOMPARE(moved.count("GET", "/api/pixiv/history"), 1);
    QCOMPARE(moved.count("POST", "/auth/login"), 1);
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in this source
// file and not in a header.
VELTOPID_TEST_MAIN(TestRepository)
#include "tst_repository.moc"
