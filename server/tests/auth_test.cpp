// Password sign-in, the current user, renewal with rotation and reuse detection, sign-out and the
// sign-in rate limit, all over HTTP.
#include "test_server.h"

#include <ctime>
#include <gtest/gtest.h>
#include <regex>

namespace velto::test {
namespace {

using namespace std::chrono_literals;

// Turns a timestamp such as 1970-01-02T00:00:00Z into seconds since the epoch, here 86400. timegm
// reads the fields as UTC; mktime would shift the result by the local time zone of the machine
// running the tests.
std::time_t parseIsoUtc(const std::string &text)
{
    // Zeroed first because strptime sets only the fields its format names.
    std::tm parts{};
    EXPECT_TRUE(strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts)) << text;
    return timegm(&parts);
}

TEST(Auth, LoginAnswersTheTokenBundleAtBothLoginPaths)
{
    TestServer server;
    for (const char *path : {"/auth/login", "/api/auth/login"}) {
        const Reply reply = server.post(path, {{"usernameOrEmail", "demo"}, {"password", kDemoPassword}});
        // ASSERT rather than EXPECT, since the lines below index into a body that has data only on
        // success.
        ASSERT_EQ(reply.status, 200) << path << reply.raw;
        EXPECT_EQ(reply.body["success"], true);
        const json &data = reply.body["data"];
        EXPECT_TRUE(data["token"].is_string() && !data["token"].get<std::string>().empty());
        EXPECT_TRUE(data["refreshToken"].is_string() && !data["refreshToken"].get<std::string>().empty());
        EXPECT_NE(data["token"], data["refreshToken"]);
        EXPECT_TRUE(data["tokenExpiresIn"].is_number_integer());
        EXPECT_TRUE(std::regex_match(data["refreshTokenExpiresAt"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
        EXPECT_TRUE(data["user"]["id"].is_string());
        EXPECT_EQ(data["user"]["username"], "demo");
        // The body carries both tokens, so no cache may keep a copy of it.
        EXPECT_EQ(reply.header("Cache-Control"), "no-store");
    }
    // The e-mail address works as the identifier too, in any case.
    const Reply byEmail = server.post(
        "/auth/login", {{"usernameOrEmail", "DEMO@veltopid.invalid"}, {"password", kDemoPassword}});
    EXPECT_EQ(byEmail.status, 200) << byEmail.raw;
}

TEST(Auth, MeAnswersTheMainUser)
{
    TestServer server;
    const json tokens = server.login();
    const Reply me = server.get("/api/auth/me", tokens["token"]);
    ASSERT_EQ(me.status, 200) << me.raw;
    EXPECT_EQ(me.body["data"]["mainUser"]["username"], "demo");
    EXPECT_EQ(me.body["data"]["mainUser"]["id"], tokens["user"]["id"]);
    EXPECT_EQ(me.body["data"]["mainUser"]["nickname"], "演示用户");
}

TEST(Auth, RememberMeChoosesTheLongerRefreshLifetime)
{
    TestServer server;
    // Read before both sign-ins, so each difference below is the lifetime plus the little time the
    // sign-ins took.
    const std::time_t now = std::time(nullptr);
    const std::time_t shortLived =
        parseIsoUtc(server.login("demo", kDemoPassword, false)["refreshTokenExpiresAt"]);
    const std::time_t remembered =
        parseIsoUtc(server.login("demo", kDemoPassword, true)["refreshTokenExpiresAt"]);
    // A day is 86400 seconds and thirty days are 2592000. The 60 seconds of slack absorb the
    // rounding to whole seconds and a slow run.
    EXPECT_NEAR(static_cast<double>(shortLived - now), 24 * 3600, 60);
    EXPECT_NEAR(static_cast<double>(remembered - now), 30 * 24 * 3600, 60);
}

// The status tells how far a request got: 400 when the body is no JSON object, 422 when it is one
// but a field is missing or of the wrong type, 401 when the fields are well formed but match no
// account. An unknown user gets the same code as a wrong password, so the answer does not reveal
// which names exist.
TEST(Auth, WrongOrMalformedSignInsAreRefusedWithTheEnvelope)
{
    TestServer server;
    struct Case {
        const char *name;
        std::string body;
        int status;
        const char *code;
    };
    const Case cases[] = {
        {"wrong password", json{{"usernameOrEmail", "demo"}, {"password", "nope"}}.dump(), 401,
         "INVALID_CREDENTIALS"},
        {"unknown user", json{{"usernameOrEmail", "nobody"}, {"password", "x"}}.dump(), 401,
         "INVALID_CREDENTIALS"},
        {"SQL in the identifier",
         json{{"usernameOrEmail", "demo' OR '1'='1"}, {"password", "' OR '1'='1"}}.dump(), 401,
         "INVALID_CREDENTIALS"},
        {"no password", json{{"usernameOrEmail", "demo"}}.dump(), 422, "MISSING_FIELD"},
        {"password not a string", json{{"usernameOrEmail", "demo"}, {"password", 123}}.dump(), 422,
         "INVALID_FIELD"},
        {"not JSON", "usernameOrEmail=demo", 400, "INVALID_JSON"},
        {"JSON array", "[]", 400, "INVALID_JSON"},
        {"empty body", "", 400, "INVALID_JSON"},
    };
    for (const Case &c : cases) {
        // Sent with postRaw because some of the bodies are deliberately not JSON, yet still carry
        // the JSON content type.
        const Reply reply = server.postRaw("/auth/login", c.body, "application/json");
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.errorCode(), c.code) << c.name;
    }
    // Repeats the first row to check its text. This is the second failure for demo and the fourth
    // 401 from this client, so the default limits must leave room for it.
    EXPECT_EQ(server.postRaw("/auth/login", cases[0].body, "application/json").message(), "用户名或密码错误");
}

// Each reason for refusal has its own code: no token, an unreadable token and an expired one, so a
// client can tell when renewing is worth a try.
TEST(Auth, AccessTokensAreCheckedAndExpire)
{
    TestServer server([](Settings &s) { s.accessTokenTtl = 60s; });
    const json tokens = server.login();
    EXPECT_EQ(tokens["tokenExpiresIn"], 60);

    EXPECT_EQ(server.get("/api/auth/me").errorCode(), "UNAUTHORIZED");
    EXPECT_EQ(server.get("/api/auth/me", "not-a-token").errorCode(), "TOKEN_INVALID");
    EXPECT_EQ(server.get("/api/auth/me", tokens["refreshToken"]).status, 401)
        << "a refresh token is no access token";
    EXPECT_EQ(server.get("/api/auth/me", tokens["token"]).status, 200);

    // Moves the service's own clock one second past the 60-second lifetime, so the test needs no
    // sleep.
    server.service().clock().advance(61s);
    const Reply expired = server.get("/api/auth/me", tokens["token"]);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.errorCode(), "TOKEN_EXPIRED");
    EXPECT_EQ(expired.message(), "登录已过期，请重新登录");
}

TEST(Auth, RefreshRotatesBothTokens)
{
    TestServer server([](Settings &s) { s.accessTokenTtl = 60s; });
    const json first = server.login();
    // Only the access token has run out at this point; the refresh token outlives it, which is
    // what lets the renewal below work without any access token.
    server.service().clock().advance(61s);
    ASSERT_EQ(server.get("/api/auth/me", first["token"]).status, 401);

    const Reply renewed = server.post("/api/auth/refresh", {{"refreshToken", first["refreshToken"]}});
    ASSERT_EQ(renewed.status, 200) << renewed.raw;
    const json &second = renewed.body["data"];
    EXPECT_NE(second["token"], first["token"]);
    EXPECT_NE(second["refreshToken"], first["refreshToken"]);
    EXPECT_EQ(second["user"]["username"], "demo");
    EXPECT_EQ(server.get("/api/auth/me", second["token"]).status, 200);

    // The new refresh token renews again.
    EXPECT_EQ(server.post("/api/auth/refresh", {{"refreshToken", second["refreshToken"]}}).status, 200);
}

// A refresh token works once. Seeing it again means that two holders have it, and the server
// cannot tell which one is genuine, so it ends the session with all tokens that came from it.
TEST(Auth, ReusingARotatedRefreshTokenEndsTheWholeSession)
{
    TestServer server;
    const json first = server.login();
    // Serves as the control: it shows that the reuse ends one session and not everything the user
    // has open.
    const json other = server.login(); // a second session of the same user
    const Reply renewed = server.post("/api/auth/refresh", {{"refreshToken", first["refreshToken"]}});
    ASSERT_EQ(renewed.status, 200);
    const json second = renewed.body["data"];
    ASSERT_EQ(server.get("/api/auth/me", second["token"]).status, 200);

    // The same token as in the renewal above, which has already been exchanged for second's.
    const Reply reuse = server.post("/api/auth/refresh", {{"refreshToken", first["refreshToken"]}});
    EXPECT_EQ(reuse.status, 401);
    EXPECT_EQ(reuse.errorCode(), "REFRESH_TOKEN_REUSED");

    // Even the newest refresh token, never used before, is dead now.
    EXPECT_EQ(server.post("/api/auth/refresh", {{"refreshToken", second["refreshToken"]}}).status, 401);
    EXPECT_EQ(server.get("/api/auth/me", second["token"]).status, 401);
    // The clock has not moved, so this token is refused because its session ended, not because of
    // its age.
    EXPECT_EQ(server.get("/api/auth/me", first["token"]).status, 401);
    EXPECT_EQ(server.get("/api/auth/me", other["token"]).status, 200) << "other sessions stay";
}

TEST(Auth, RefreshRefusals)
{
    TestServer server;
    const json tokens = server.login(); // lives a day without remember-me
    EXPECT_EQ(server.post("/api/auth/refresh", {{"refreshToken", "unknown"}}).status, 401);
    // A body without the field answers 400 here, while sign-in answers 422 for a missing password.
    EXPECT_EQ(server.post("/api/auth/refresh", json::object()).status, 400);
    // The counterpart of the check in AccessTokensAreCheckedAndExpire: an access token cannot
    // stand in for a refresh token either.
    EXPECT_EQ(server.post("/api/auth/refresh", {{"refreshToken", tokens["token"]}}).status, 401);

    // One hour past the 24-hour lifetime. An expired token counts as invalid, not as reused,
    // because it was never exchanged.
    server.service().clock().advance(std::chrono::hours(25));
    const Reply expired = server.post("/api/auth/refresh", {{"refreshToken", tokens["refreshToken"]}});
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.errorCode(), "REFRESH_TOKEN_INVALID");
}

// Either token is enough to name the session, and signing out ends both: the refresh token no
// longer renews, and the access token is refused at once although its lifetime is not over.
TEST(Auth, LogoutRevokesTheSession)
{
    TestServer server;
    const json byRefresh = server.login();
    ASSERT_EQ(server.get("/api/auth/me", byRefresh["token"]).status, 200);
    const Reply out = server.post("/api/auth/logout", {{"refreshToken", byRefresh["refreshToken"]}});
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body["success"], true);
    EXPECT_EQ(server.post("/api/auth/refresh", {{"refreshToken", byRefresh["refreshToken"]}}).status, 401);
    EXPECT_EQ(server.get("/api/auth/me", byRefresh["token"]).status, 401);

    // A client that lost its refresh token still signs out with its access token.
    const json byAccess = server.login();
    ASSERT_EQ(server.get("/api/auth/me", byAccess["token"]).status, 200);
    EXPECT_EQ(server.post("/api/auth/logout", {{"refreshToken", nullptr}}, byAccess["token"]).status, 200);
    EXPECT_EQ(server.get("/api/auth/me", byAccess["token"]).status, 401);
    EXPECT_EQ(server.post("/api/auth/refresh", {{"refreshToken", byAccess["refreshToken"]}}).status, 401);

    // Signing out without any token, or twice, is not an error.
    EXPECT_EQ(server.post("/api/auth/logout", {{"refreshToken", nullptr}}).status, 200);
    // This token was revoked by the first sign-out above, and the answer is still 200, so a client
    // can repeat a sign-out whose answer it lost.
    EXPECT_EQ(server.post("/api/auth/logout", {{"refreshToken", byRefresh["refreshToken"]}}).status, 200);
}

// Failures are counted per account within a window. With a limit of 3, three wrong passwords get
// 401 and the fourth attempt gets 429 whatever its password.
TEST(Auth, SignInIsRateLimitedPerAccount)
{
    TestServer server([](Settings &s) {
        s.loginLimits.maxFailuresPerAccount = 3;
        s.loginLimits.window = std::chrono::minutes(15);
    });
    server.addUser("other", "other-password");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(server.post("/auth/login", {{"usernameOrEmail", "demo"}, {"password", "wrong"}}).status,
                  401);

    // Now even the right password waits, and the answer says how long.
    const Reply limited =
        server.post("/auth/login", {{"usernameOrEmail", "Demo"}, {"password", kDemoPassword}});
    EXPECT_EQ(limited.status, 429);
    // The attempt wrote "Demo" where the failures wrote "demo": changing the case must not open a
    // fresh count.
    EXPECT_EQ(limited.errorCode(), "TOO_MANY_ATTEMPTS");
    EXPECT_EQ(limited.message(), "登录尝试次数过多，请稍后再试");
    // std::stoi throws when the header is absent or not a number, which also fails the test.
    const int retryAfter = std::stoi(limited.header("Retry-After"));
    EXPECT_GT(retryAfter, 0);
    // The wait can never exceed the window, here 900 seconds.
    EXPECT_LE(retryAfter, 15 * 60);

    EXPECT_EQ(server.login("other", "other-password").contains("token"), true)
        << "other accounts are not held up";

    // One minute past the 15-minute window, so the three failures no longer count.
    server.service().clock().advance(std::chrono::minutes(16));
    EXPECT_EQ(server.post("/auth/login", {{"usernameOrEmail", "demo"}, {"password", kDemoPassword}}).status,
              200);
}

TEST(Auth, SignInIsRateLimitedPerAddress)
{
    TestServer server([](Settings &s) {
        // Set far out of reach so that a 429 in this test can come only from the address limit.
        s.loginLimits.maxFailuresPerAccount = 100;
        s.loginLimits.maxFailuresPerAddress = 4;
    });
    // Guessing across many accounts from one address.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(
            server.post("/auth/login", {{"usernameOrEmail", "user" + std::to_string(i)}, {"password", "x"}})
                .status,
            401);
    // demo has no failure of its own and the password is right; the four failures under user0 to
    // user3 came from the same address and use up its limit.
    EXPECT_EQ(server.post("/auth/login", {{"usernameOrEmail", "demo"}, {"password", kDemoPassword}}).status,
              429);
}

// Errors raised before any endpoint runs must have the same JSON shape as the endpoints' own, so
// that clients need one error parser.
TEST(Envelope, UnknownPathsAndOversizedBodiesAnswerTheEnvelope)
{
    TestServer server([](Settings &s) { s.maxBodyBytes = 4096; });
    const Reply missing = server.get("/api/nothing-here");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.errorCode(), "NOT_FOUND");

    // The name alone is 10000 bytes against a limit of 4096, so the size decides before the
    // credentials are looked at.
    const Reply tooLarge =
        server.post("/auth/login", {{"usernameOrEmail", std::string(10000, 'a')}, {"password", "x"}});
    EXPECT_EQ(tooLarge.status, 413);
    EXPECT_EQ(tooLarge.errorCode(), "PAYLOAD_TOO_LARGE");

    const Reply health = server.get("/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body["data"]["status"], "ok");
}

} // namespace
} // namespace velto::test
