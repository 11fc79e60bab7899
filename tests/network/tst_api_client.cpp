// The API client against the fake service: the bearer token, session renewal, time-outs and failures.
#include "app/app_context.h"
#include "core/network/api_client.h"
#include "core/network/api_exception.h"
#include "core/storage/session_store.h"
#include "support/coro_wait.h"
#include "support/fake_service.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QtTest>

// Runs the client against scripted answers on a local fake service and checks what was sent, what
// the caller got and what stayed in the secure store. A typical test seeds a session, scripts the
// paths, builds a client and then inspects the recorded requests. The central path is a 401
// answer, which leads to one renewal with the refresh token and one repeat of the request with the
// new bearer. init() and cleanup() reset the shared service and store around each test, and a
// session has to be seeded before the client first reads its token.
Q_DECLARE_METATYPE(FakeResponse)

using namespace std::chrono_literals;

namespace {

// Builds a renewal answer in the service's envelope of success and data. The user is named
// "renewed" where the seeded one is "before", which keeps the two sessions distinct.
QJsonObject tokensAnswer(const QString &access, const QString &refresh)
{
    return QJsonObject{{"success", true},
                       {"data", QJsonObject{{"token", access},
                                            {"refreshToken", refresh},
                                            {"refreshTokenExpiresAt", "2027-01-01T00:00:00Z"},
                                            {"user", QJsonObject{{"id", "7"}, {"username", "renewed"}}}}}};
}

// Answers 401 unless the request carries the expected token.
FakeService::Handler acceptOnly(const QByteArray &token)
{
    // The token is captured by value because the handler runs long after this function has
    // returned. Deciding per request lets one path refuse the old token and accept the repeat
    // after a renewal.
    return [token](const RecordedRequest &request) {
        if (request.header("Authorization") == "Bearer " + token)
            return FakeResponse::json(200, QJsonObject{{"ok", true}});
        // Several tests look for this message again, to show that the caller gets the original
        // refusal and not the outcome of the renewal.
        return FakeResponse::json(401, QJsonObject{{"success", false}, {"message", "登录已过期"}});
    };
}

} // namespace

// Qt Test calls init() before and cleanup() after each test and each data row. The session store
// is declared after the secure store it is built on, so it is destroyed first.
class TestApiClient : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sendsAcceptAndFreshBearer();
    void concurrent401sShareOneRenewal();
    void secondUnauthorizedIsPassedOn();
    void refusedRenewalClearsSession();
    void failedRenewalKeepsSession_data();
    void failedRenewalKeepsSession();
    void unreadableRenewalFailsEveryWaiter();
    void signedOutSendsNoTokenAndNoRenewal();
    void otherOriginsNeverSeeTheToken();
    void redirectsOffTheServiceDropTheToken();
    void refusedRedirects_data();
    void refusedRedirects();
    void transportFailures();
    void answersThatAreNotObjects();
    void errorAnswersCarryTheServiceMessage();
    void baseUrlChangeReachesRequestsAndRenewal();
    void shippedTimeouts();

private:
    // The defaults "old" and "r1" are the values that the renewal tests expect to see replaced by
    // "new" and "r2".
    void seedSession(const QString &access = "old", const QString &refresh = "r1");
    std::unique_ptr<ApiClient> makeClient(ApiClientOptions options = {});

    FakeService m_service;
    MemorySecureStore m_secure;
    // New for every test: the store keeps the access token in memory once it has read it.
    std::unique_ptr<SessionStore> m_session;
};

void TestApiClient::init()
{
    QVERIFY(m_service.start());
    // The secure store lives as long as the test object, so values from the previous test must go
    // before a new session store is built on it.
    m_secure.values().clear();
    m_session = std::make_unique<SessionStore>(m_secure);
}

// Runs after a failed test too, so its scripts and recorded requests don't leak into the counts of
// the next one.
void TestApiClient::cleanup()
{
    m_service.clearScripts();
    m_service.clearRequests();
}

// Writes beneath the session store, straight into the secure values. This works only until the
// store has read its token; after that a change has to go through save().
void TestApiClient::seedSession(const QString &access, const QString &refresh)
{
    m_secure.values().insert("access_token", access);
    m_secure.values().insert("refresh_token", refresh);
    m_secure.values().insert("refresh_token_expires_at", "2026-12-31T00:00:00Z");
    m_secure.values().insert("session_user", R"({"id":"7","username":"before"})");
    // These last three values are not credentials of the session. They are there so that tests can
    // show they outlive a renewal or the clearing of the session.
    m_secure.values().insert("remember_me", "false");
    m_secure.values().insert("pending_sso_state", "s");
    m_secure.values().insert("pending_sso_verifier", "v");
}

// Takes the service's address at the time of the call, so the service must already be running,
// which init() sees to.
std::unique_ptr<ApiClient> TestApiClient::makeClient(ApiClientOptions options)
{
    // A trailing slash on the base must not double up with the paths.
    return std::make_unique<ApiClient>(*m_session, m_service.baseUrl().toString() + "/", options);
}

void TestApiClient::sendsAcceptAndFreshBearer()
{
    seedSession("t1");
    m_service.on("GET", "/api/x", FakeResponse::json(200, QJsonObject{{"n", 1}}));
    auto client = makeClient();
    QCOMPARE(testing::wait(client->json("/api/x")).value("n").toInt(), 1);
    // A new token saved through the store (a sign-in, a renewal) goes with the next request.
    AuthTokens renewed;
    renewed.token = "t2";
    renewed.refreshToken = "r2";
    // The token goes through save() because the store already holds "t1" in memory and would not
    // notice a change made underneath it.
    testing::wait(m_session->save(renewed));
    testing::wait(client->json("/api/x"));

    const auto requests = m_service.requestsTo("/api/x");
    QCOMPARE(requests.size(), 2);
    // The exact target also proves that the slash at the end of the base and the one at the start
    // of the path did not add up to two.
    QCOMPARE(requests[0].target, QByteArray("/api/x"));
    QCOMPARE(requests[0].header("Accept"), QByteArray("application/json"));
    QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer t1"));
    QCOMPARE(requests[1].header("Authorization"), QByteArray("Bearer t2"));
}

// Two requests fail with 401 while one renewal is still open. Both have to wait for that renewal
// and then repeat with its token; a second renewal would send a refresh token that the first has
// already used.
void TestApiClient::concurrent401sShareOneRenewal()
{
    seedSession();
    m_service.onRequest("GET", "/api/a", acceptOnly("new"));
    m_service.onRequest("GET", "/api/b", acceptOnly("new"));
    // Kept back until both requests have received their 401.
    m_service.on("POST", "/api/auth/refresh", FakeResponse::json(200, tokensAnswer("new", "r2")).held());
    auto client = makeClient();

    bool doneA = false, doneB = false;
    // Both requests are started without waiting for either, so that they are under way together.
    // Their callbacks merely set the flags that are polled below.
    QCoro::connect(client->json("/api/a"), this,
                   [&](const QJsonObject &o) { doneA = o.value("ok").toBool(); });
    QCoro::connect(client->json("/api/b", "GET"), this,
                   [&](const QJsonObject &o) { doneB = o.value("ok").toBool(); });
    // One held answer means that the first 401 has already led to a renewal. The next line makes
    // sure both original requests have reached the service.
    QTRY_COMPARE(m_service.heldCount(), 1);
    QTRY_COMPARE(m_service.requestsTo("/api/b").size() + m_service.requestsTo("/api/a").size(), 2);
    QTest::qWait(50); // let the second 401 reach the client while the renewal is held
    // Exactly one answer may be held here: a second one would mean that the later 401 had started
    // a renewal of its own.
    QCOMPARE(m_service.releaseHeld(), 1);
    QTRY_VERIFY(doneA && doneB);

    QCOMPARE(m_service.count("POST", "/api/auth/refresh"), 1);
    const auto refresh = m_service.requestsTo("/api/auth/refresh").first();
    // The renewal identifies itself by the old refresh token in the body and must not carry the
    // expired bearer.
    QCOMPARE(refresh.jsonBody(), (QJsonObject{{"refreshToken", "r1"}}));
    QVERIFY(!refresh.hasHeader("Authorization"));
    for (const QString path : {"/api/a", "/api/b"}) {
        const auto requests = m_service.requestsTo(path);
        // Each path is asked twice, first with the old token and then with the new one.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[1].header("Authorization"), QByteArray("Bearer new"));
    }
    QCOMPARE(m_secure.values().value("access_token"), QString("new"));
    QCOMPARE(m_secure.values().value("refresh_token"), QString("r2"));
    // The renewal stores new tokens but must leave the earlier choice about remembering the user
    // as it was.
    QCOMPARE(m_secure.values().value("remember_me"), QString("false"));
}

void TestApiClient::secondUnauthorizedIsPassedOn()
{
    seedSession();
    // No token in this test equals "never", so the repeat after a successful renewal is refused as
    // well. The client must then give up: one renewal and two requests, not a loop.
    m_service.onRequest("GET", "/api/a", acceptOnly("never"));
    m_service.on("POST", "/api/auth/refresh", FakeResponse::json(200, tokensAnswer("new", "r2")));
    auto client = makeClient();
    const auto error = testing::failureOf<ApiException>(client->json("/api/a"));
    QVERIFY(error);
    QCOMPARE(error->statusCode(), 401);
    QCOMPARE(error->message(), QString("登录已过期"));
    QCOMPARE(m_service.count("POST", "/api/auth/refresh"), 1);
    QCOMPARE(m_service.count("GET", "/api/a"), 2);
}

// A 401 to the renewal itself means the refresh token is no longer accepted, so the stored session
// is dropped. The caller still sees the message of its own request, not "refresh expired".
void TestApiClient::refusedRenewalClearsSession()
{
    seedSession();
    m_service.onRequest("GET", "/api/a", acceptOnly("new"));
    m_service.on("POST", "/api/auth/refresh",
                 FakeResponse::json(401, QJsonObject{{"message", "refresh expired"}}));
    auto client = makeClient();
    const auto error = testing::failureOf<ApiException>(client->json("/api/a"));
    QVERIFY(error);
    QCOMPARE(error->message(), QString("登录已过期"));
    QCOMPARE(error->statusCode(), 401);
    // The four values of the session must be gone, while the remember choice and a pending sign-in
    // stay.
    for (const char *gone : {"access_token", "refresh_token", "refresh_token_expires_at", "session_user"})
        QVERIFY2(!m_secure.values().contains(gone), gone);
    for (const char *kept : {"remember_me", "pending_sso_state", "pending_sso_verifier"})
        QVERIFY2(m_secure.values().contains(kept), kept);
    // Without a new token there is nothing to repeat the request with, so it is sent just once.
    QCOMPARE(m_service.count("GET", "/api/a"), 1);
}

// These failures do not say that the refresh token is bad: a server error, a dropped connection
// and an answer whose data is not an object. The user must not be signed out because of them.
void TestApiClient::failedRenewalKeepsSession_data()
{
    QTest::addColumn<FakeResponse>("renewal");
    QTest::newRow("500") << FakeResponse::json(500, QJsonObject{{"message", "boom"}});
    QTest::newRow("unreachable") << FakeResponse::dropped();
    QTest::newRow("data not an object")
        << FakeResponse::json(200, QJsonObject{{"success", true}, {"data", "x"}});
}

void TestApiClient::failedRenewalKeepsSession()
{
    QFETCH(FakeResponse, renewal);
    seedSession();
    // A copy of the whole store, so the comparison at the end catches a changed, added or removed
    // value alike.
    const auto before = m_secure.values();
    m_service.onRequest("GET", "/api/a", acceptOnly("new"));
    m_service.on("POST", "/api/auth/refresh", renewal);
    auto client = makeClient();
    const auto error = testing::failureOf<ApiException>(client->json("/api/a"));
    QVERIFY(error);
    QCOMPARE(error->message(), QString("登录已过期"));
    QCOMPARE(error->statusCode(), 401);
    QCOMPARE(m_secure.values(), before);
}

// The renewal succeeds over HTTP but its data lacks the token, so it can't be decoded. Both
// waiting requests must end, with the generic message and no status, unlike a failed renewal,
// which passes on the original 401. The stored session stays untouched.
void TestApiClient::unreadableRenewalFailsEveryWaiter()
{
    seedSession();
    const auto before = m_secure.values();
    m_service.onRequest("GET", "/api/a", acceptOnly("new"));
    m_service.onRequest("GET", "/api/b", acceptOnly("new"));
    QJsonObject answer = tokensAnswer("new", "r2");
    // toObject() returns a copy, so the shortened object has to be put back into the answer.
    QJsonObject data = answer["data"].toObject();
    data.remove("token");
    answer["data"] = data;
    m_service.on("POST", "/api/auth/refresh", FakeResponse::json(200, answer).held());
    auto client = makeClient();

    QStringList messages;
    QList<std::optional<int>> statuses;
    // The coroutine reaches the lists through the lambda's captures, so the lambda has to outlive
    // it. That is why it is a named local and not a temporary called on the spot.
    auto collect = [&](QCoro::Task<QJsonObject> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
            // Recording a success as text makes an unexpected one show up in the comparison below
            // instead of as a wait that runs out.
            messages.append("succeeded");
        } catch (const ApiException &error) {
            messages.append(error.message());
            statuses.append(error.statusCode());
        }
    };
    // The returned tasks are dropped on purpose: a QCoro task starts at once and runs on without
    // its handle, so both requests are open at the same time.
    collect(client->json("/api/a"));
    collect(client->json("/api/b"));
    QTRY_COMPARE(m_service.heldCount(), 1);
    QTRY_COMPARE(m_service.count("GET", "/api/a") + m_service.count("GET", "/api/b"), 2);
    QTest::qWait(50);
    m_service.releaseHeld();
    QTRY_COMPARE(messages.size(), 2);
    QCOMPARE(messages, QStringList({ApiException::kGeneric, ApiException::kGeneric}));
    QCOMPARE(statuses, (QList<std::optional<int>>{std::nullopt, std::nullopt}));
    QCOMPARE(m_service.count("POST", "/api/auth/refresh"), 1);
    QCOMPARE(m_secure.values(), before);
}

// No session is seeded, so there is no refresh token to renew with and the 401 goes straight to
// the caller. Its message is used when the body is JSON that has one; plain text leads to the
// generic message.
void TestApiClient::signedOutSendsNoTokenAndNoRenewal()
{
    m_service.on("GET", "/api/a", FakeResponse::json(401, QJsonObject{{"message", "请先登录"}}));
    m_service.on("GET", "/api/b", FakeResponse::text(401, "nope"));
    auto client = makeClient();
    QCOMPARE(testing::failureOf<ApiException>(client->json("/api/a"))->message(), QString("请先登录"));
    QCOMPARE(testing::failureOf<ApiException>(client->json("/api/b"))->message(), ApiException::kGeneric);
    QCOMPARE(m_service.count("POST", "/api/auth/refresh"), 0);
    for (const auto &request : m_service.requests())
        QVERIFY(!request.hasHeader("Authorization"));
}

void TestApiClient::otherOriginsNeverSeeTheToken()
{
    seedSession();
    FakeService other;
    QVERIFY(other.start());
    other.on("GET", "/img/1.png", FakeResponse::empty(401));
    // A renewal would succeed if it were tried, so the count of zero below comes from the client's
    // own decision about the foreign address.
    m_service.on("POST", "/api/auth/refresh", FakeResponse::json(200, tokensAnswer("new", "r2")));
    auto client = makeClient();

    ApiRequest request;
    request.path = other.url("/img/1.png").toString();
    // send() hands back the 401 as a response, whereas json() turns it into an ApiException.
    const HttpResponse response = testing::wait(client->send(request));
    QCOMPARE(response.status, 401);
    QCOMPARE(other.requests().size(), 1);
    QVERIFY(!other.requests()[0].hasHeader("Authorization"));
    QCOMPARE(m_service.count("POST", "/api/auth/refresh"), 0);

    // The service's own absolute addresses do carry it.
    m_service.on("GET", "/img/2.png", FakeResponse::bytes(200, "PNG"));
    request.path = m_service.url("/img/2.png").toString();
    QCOMPARE(testing::wait(client->send(request)).body, QByteArray("PNG"));
    QCOMPARE(m_service.requestsTo("/img/2.png")[0].header("Authorization"), QByteArray("Bearer old"));
}

void TestApiClient::redirectsOffTheServiceDropTheToken()
{
    seedSession("t1");
    FakeService other;
    QVERIFY(other.start());
    // The service itself redirects to another host, so the first request rightly carries the token
    // and the client has to strip it before following.
    m_service.on("POST", "/api/x",
                 FakeResponse::empty(307).withHeader("Location", other.url("/api/x").toEncoded()));
    other.on("POST", "/api/x", FakeResponse::json(401, QJsonObject{{"message", "no"}}));
    auto client = makeClient();

    ApiRequest request;
    request.method = "POST";
    request.path = "/api/x";
    request.json = QJsonObject{{"a", 1}};
    // A header set by the caller is also dropped on the way to the other host if it is a cookie.
    request.headers = {{"Cookie", "c=1"}};
    const HttpResponse response = testing::wait(client->send(request));
    QCOMPARE(response.status, 401);
    // The response reports the address that finally answered, not the one first asked.
    QCOMPARE(response.url, other.url("/api/x"));
    QCOMPARE(m_service.requestsTo("/api/x").constFirst().header("Authorization"), QByteArray("Bearer t1"));
    const RecordedRequest away = other.requestsTo("/api/x").constFirst();
    QVERIFY(!away.hasHeader("Authorization"));
    QVERIFY(!away.hasHeader("Cookie"));
    // 307 keeps the method and the body.
    QCOMPARE(away.jsonBody().value("a").toInt(), 1);
    // Another host's 401 is not the service's: no renewal.
    QCOMPARE(m_service.count("POST", "/api/auth/refresh"), 0);
}

void TestApiClient::refusedRedirects_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::newRow("to a file") << QByteArray("file:///etc/hostname");
    QTest::newRow("to another scheme") << QByteArray("ftp://127.0.0.1/x");
    // The path redirects to itself, so only the limit on redirects ends the chain.
    QTest::newRow("endless") << QByteArray("/loop");
}

void TestApiClient::refusedRedirects()
{
    QFETCH(QByteArray, location);
    m_service.on("GET", "/loop", FakeResponse::empty(302).withHeader("Location", location));
    auto client = makeClient();
    ApiRequest request;
    request.path = "/loop";
    const HttpResponse response = testing::wait(client->send(request));
    // A redirect that is not followed ends as a failed response of kind Other, not as an exception
    // and not as a plain 302.
    QCOMPARE(response.failure, HttpFailure::Other);
    QVERIFY(!response.isSuccess());
    // The upper bound is the first request plus the permitted number of redirects. The rows with a
    // foreign scheme stay well below it.
    QVERIFY(m_service.count("GET", "/loop") <= HttpClient::kMaxRedirects + 1);
}

void TestApiClient::transportFailures()
{
    m_service.on("GET", "/api/silent", FakeResponse::silent());
    // Limits of 300 and 150 ms in both pairs keep the waits for silent answers short.
    auto client = makeClient(ApiClientOptions{HttpTimeouts{300ms, 150ms}, HttpTimeouts{300ms, 150ms}});
    QCOMPARE(testing::failureOf<ApiException>(client->json("/api/silent"))->message(),
             ApiException::kTimeout);

    // Nothing listens on this port, so the connection fails before there is an HTTP answer, and
    // the exception has no status to report.
    ApiClient refused(*m_session, QStringLiteral("http://127.0.0.1:%1").arg(FakeService::unusedPort()));
    const auto unreachable = testing::failureOf<ApiException>(refused.json("/api/x"));
    QCOMPARE(unreachable->message(), ApiException::kUnreachable);
    QCOMPARE(unreachable->statusCode(), std::nullopt);

    // Cancelled while waiting for the answer.
    m_service.on("GET", "/api/slow", FakeResponse::json(200, QJsonObject{}).withDelay(2000));
    // The token is declared before the request that points to it and must live until the wait is
    // over. It is cancelled after 50 ms, below both limits, so that the cancellation and not a
    // time-out ends the request; the answer itself would take 2000 ms.
    CancelToken token;
    ApiRequest request;
    request.path = "/api/slow";
    request.cancel = &token;
    QTimer::singleShot(50, &token, &CancelToken::cancel);
    const HttpResponse response = testing::wait(client->send(request));
    QCOMPARE(response.failure, HttpFailure::Cancelled);
    QCOMPARE(ApiException::fromHttpError(response).message(), ApiException::kCancelled);

    // A stall longer than the receive limit in the middle of the body is a time-out too.
    FakeResponse stalled = FakeResponse::json(200, QJsonObject{{"big", QString(4000, 'x')}});
    // The body has over 4000 characters, so it is still incomplete when sending pauses after 100
    // bytes. The pause of 1000 ms exceeds both limits.
    stalled.stallAfterBytes = 100;
    stalled.stallMs = 1000;
    m_service.on("GET", "/api/stall", stalled);
    QCOMPARE(testing::failureOf<ApiException>(client->json("/api/stall"))->message(), ApiException::kTimeout);
}

// json() promises an object. An array or a page of HTML gives the generic error, without a status
// although the service answered 200, while an empty 204 counts as an empty object.
void TestApiClient::answersThatAreNotObjects()
{
    m_service.on("GET", "/api/array", FakeResponse::json(200, QJsonArray{1, 2}));
    m_service.on("GET", "/api/html", FakeResponse::text(200, "<html></html>", "text/html"));
    m_service.on("GET", "/api/empty", FakeResponse::empty(204));
    auto client = makeClient();
    for (const QString path : {"/api/array", "/api/html"}) {
        const auto error = testing::failureOf<ApiException>(client->json(path));
        QVERIFY(error);
        QCOMPARE(error->message(), ApiException::kGeneric);
        QCOMPARE(error->statusCode(), std::nullopt);
    }
    QCOMPARE(testing::wait(client->json("/api/empty")), QJsonObject());
}

void TestApiClient::errorAnswersCarryTheServiceMessage()
{
    // Qt reports each of these statuses as a different network error; all of them are answers.
    auto client = makeClient();
    // 401 is left out since it can lead to a renewal and has tests of its own.
    for (const int status : {400, 403, 404, 409, 410, 422, 429, 500, 503}) {
        const QString path = QString("/api/status/%1").arg(status);
        // The body also has an "error" member, so the test shows that the text comes from
        // "message".
        m_service.on("GET", path,
                     FakeResponse::json(status, QJsonObject{{"success", false}, {"message", "服务说明"}, {"error", "X"}}));
        const auto error = testing::failureOf<ApiException>(client->json(path));
        QVERIFY(error);
        QCOMPARE(error->message(), QString("服务说明"));
        QCOMPARE(error->statusCode(), std::optional<int>(status));
    }
}

// Changes the base after the client was built. The request, the renewal it triggers and the repeat
// must all go to the new address.
void TestApiClient::baseUrlChangeReachesRequestsAndRenewal()
{
    seedSession();
    FakeService moved;
    QVERIFY(moved.start());
    moved.onRequest("GET", "/api/a", acceptOnly("new"));
    moved.on("POST", "/api/auth/refresh", FakeResponse::json(200, tokensAnswer("new", "r2")));
    auto client = makeClient();
    client->updateBaseUrl(moved.baseUrl().toString() + "/");
    // The slash at the end is removed from the stored base, so paths can be appended to it
    // directly.
    QCOMPARE(client->baseUrl(), moved.baseUrl().toString());
    QVERIFY(testing::wait(client->json("/api/a")).value("ok").toBool());
    QCOMPARE(moved.count("POST", "/api/auth/refresh"), 1);
    QCOMPARE(moved.requestsTo("/api/a")[0].target, QByteArray("/api/a"));
    // The old service must see nothing, not even the renewal.
    QCOMPARE(m_service.requests().size(), 0);
}

void TestApiClient::shippedTimeouts()
{
    // What the window and the command line run with: the service 15 s / 45 s (renewal alike), the
    // login base 15 s / 30 s.
    const AppContextOptions shipped;
    // The limits are held in milliseconds and shown as whole seconds, connect first: 15000 and
    // 45000 give "15/45". The division drops any remainder, so 15500 would read as 15 too.
    const auto seconds = [](HttpTimeouts limits) {
        return QString("%1/%2").arg(limits.connect.count() / 1000).arg(limits.receive.count() / 1000);
    };
    QCOMPARE(seconds(shipped.api.timeouts), QString("15/45"));
    QCOMPARE(seconds(shipped.api.refreshTimeouts), QString("15/45"));
    QCOMPARE(seconds(shipped.loginTimeouts), QString("15/30"));
}

VELTOPID_TEST_MAIN(TestApiClient)
#include "tst_api_client.moc"
