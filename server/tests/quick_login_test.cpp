// Quick login: the authorisation endpoint (JSON and HTML form) and the one-time code exchange with
// PKCE.
#include "auth/crypto.h"
#include "test_server.h"

#include <gtest/gtest.h>

namespace velto::test {
namespace {

using namespace std::chrono_literals;

struct Pkce {
    std::string verifier = crypto::randomToken(32);
    std::string challenge = crypto::base64Url(crypto::sha256(verifier));
};

json authorizeBody(const Pkce &pkce, const std::string &state = "state-123")
{
    return {{"clientId", "velto-pid"},
            {"redirectUri", "veltopid://auth/callback"},
            {"state", state},
            {"codeChallenge", pkce.challenge},
            {"codeChallengeMethod", "S256"},
            {"usernameOrEmail", "demo"},
            {"password", kDemoPassword}};
}

std::string authorize(TestServer &server, const Pkce &pkce)
{
    const Reply reply = server.post("/api/auth/sso/authorize", authorizeBody(pkce));
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return reply.body["data"].value("code", "");
}

Reply exchange(TestServer &server, const std::string &code, const std::string &verifier,
               const std::string &clientId = "velto-pid")
{
    return server.post(
        "/auth/sso/exchange",
        {{"clientId", clientId}, {"code", code}, {"codeVerifier", verifier}, {"rememberMe", true}});
}

std::string queryValue(const std::string &link, const std::string &key)
{
    const auto start = link.find(key + "=");
    if (start == std::string::npos)
        return {};
    const auto end = link.find('&', start);
    return link.substr(start + key.size() + 1,
                       end == std::string::npos ? std::string::npos : end - start - key.size() - 1);
}

TEST(QuickLogin, CodeExchangedWithTheRightVerifierSignsIn)
{
    TestServer server;
    const Pkce pkce;
    const Reply authorized = server.post("/api/auth/sso/authorize", authorizeBody(pkce, "abc_DEF-123"));
    ASSERT_EQ(authorized.status, 200) << authorized.raw;
    const json &data = authorized.body["data"];
    const std::string link = data["redirectUrl"];
    EXPECT_EQ(link.rfind("veltopid://auth/callback?code=", 0), 0u) << link;
    EXPECT_EQ(queryValue(link, "code"), data["code"]);
    EXPECT_EQ(queryValue(link, "state"), "abc_DEF-123");
    EXPECT_EQ(data["expiresIn"], 60);

    // The exchange sits next to the login endpoint, whichever login address the client was given.
    for (const char *path : {"/auth/sso/exchange", "/api/auth/sso/exchange"}) {
        const Pkce fresh;
        const Reply tokens = server.post(path, {{"clientId", "velto-pid"},
                                                {"code", authorize(server, fresh)},
                                                {"codeVerifier", fresh.verifier},
                                                {"rememberMe", true}});
        ASSERT_EQ(tokens.status, 200) << path << tokens.raw;
        EXPECT_EQ(tokens.body["data"]["user"]["username"], "demo");
        EXPECT_EQ(server.get("/api/auth/me", tokens.body["data"]["token"]).status, 200);
    }
    EXPECT_EQ(exchange(server, data["code"], pkce.verifier).status, 200);
}

TEST(QuickLogin, ExchangeRefusals)
{
    TestServer server;

    const Pkce mismatch;
    const std::string mismatchCode = authorize(server, mismatch);
    const Reply wrongVerifier = exchange(server, mismatchCode, Pkce().verifier);
    EXPECT_EQ(wrongVerifier.status, 400);
    EXPECT_EQ(wrongVerifier.errorCode(), "PKCE_MISMATCH");
    EXPECT_EQ(exchange(server, mismatchCode, mismatch.verifier).status, 400)
        << "a failed verifier spends the code";

    const Pkce client;
    const std::string clientCode = authorize(server, client);
    const Reply wrongClient = exchange(server, clientCode, client.verifier, "someone-else");
    EXPECT_EQ(wrongClient.status, 403);
    EXPECT_EQ(wrongClient.errorCode(), "CLIENT_NOT_ALLOWED");

    EXPECT_EQ(exchange(server, "made-up-code", client.verifier).errorCode(), "INVALID_GRANT");
    EXPECT_EQ(exchange(server, clientCode, "").status, 422);

    const Pkce late;
    const std::string lateCode = authorize(server, late);
    server.service().clock().advance(61s);
    const Reply expired = exchange(server, lateCode, late.verifier);
    EXPECT_EQ(expired.status, 400);
    EXPECT_EQ(expired.errorCode(), "INVALID_GRANT");
}

TEST(QuickLogin, CodeLifetimeIsASetting)
{
    TestServer server([](Settings &s) { s.ssoCodeTtl = 5s; });
    const Pkce pkce;
    const std::string code = authorize(server, pkce);
    server.service().clock().advance(6s);
    EXPECT_EQ(exchange(server, code, pkce.verifier).status, 400);
}

TEST(QuickLogin, ReusedCodeIsRefusedAndEndsTheSessionItOpened)
{
    TestServer server;
    const Pkce pkce;
    const std::string code = authorize(server, pkce);
    const Reply first = exchange(server, code, pkce.verifier);
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(server.get("/api/auth/me", first.body["data"]["token"]).status, 200);

    const Reply again = exchange(server, code, pkce.verifier);
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.errorCode(), "INVALID_GRANT");
    EXPECT_EQ(server.get("/api/auth/me", first.body["data"]["token"]).status, 401);
}

TEST(QuickLogin, AuthorizeRefusals)
{
    TestServer server;
    const Pkce pkce;
    struct Case {
        const char *name;
        const char *key;
        json value;
        int status;
    };
    const Case cases[] = {
        {"wrong client", "clientId", "other-app", 403},
        {"no client", "clientId", nullptr, 403},
        {"foreign redirect", "redirectUri", "https://attacker.example/cb", 400},
        {"no redirect", "redirectUri", nullptr, 400},
        {"plain method", "codeChallengeMethod", "plain", 422},
        {"short challenge", "codeChallenge", "abc", 422},
        {"challenge with padding", "codeChallenge", std::string(42, 'a') + "=", 422},
        {"no state", "state", "", 422},
        {"wrong password", "password", "wrong", 401},
    };
    for (const Case &c : cases) {
        json body = authorizeBody(pkce);
        body[c.key] = c.value;
        const Reply reply = server.post("/api/auth/sso/authorize", body);
        EXPECT_EQ(reply.status, c.status) << c.name << reply.raw;
        EXPECT_FALSE(reply.errorCode().empty()) << c.name;
    }
}

TEST(QuickLogin, BrowserFormEndsOnASuccessPageThatOpensTheCallbackLink)
{
    TestServer server;
    const Pkce pkce;
    const std::string state = "st\"<ate>";
    const std::string query = "?clientId=velto-pid&redirectUri=veltopid%3A%2F%2Fauth%2Fcallback&state=" +
                              httplib::detail::encode_query_param(state) +
                              "&codeChallenge=" + pkce.challenge + "&codeChallengeMethod=S256";
    const Reply page = server.get("/auth/sso/authorize" + query);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type").rfind("text/html", 0), 0u);
    EXPECT_NE(page.raw.find("<form method=\"post\""), std::string::npos);
    EXPECT_NE(page.raw.find("value=\"st&quot;&lt;ate&gt;\""), std::string::npos) << "the state is escaped";
    EXPECT_EQ(page.raw.find(state), std::string::npos);

    EXPECT_EQ(server.get("/auth/sso/authorize?clientId=other").status, 403);

    httplib::Params form = {{"clientId", "velto-pid"},
                            {"redirectUri", "veltopid://auth/callback"},
                            {"state", state},
                            {"codeChallenge", pkce.challenge},
                            {"codeChallengeMethod", "S256"},
                            {"usernameOrEmail", "demo"},
                            {"password", "wrong"}};
    httplib::Client client("127.0.0.1", server.port());
    const auto refused = client.Post("/auth/sso/authorize", form);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_NE(refused->body.find("用户名或密码错误"), std::string::npos);

    form.find("password")->second = kDemoPassword;
    // Posted by a page of another site: refused, whatever the credentials.
    for (const httplib::Headers &foreign : {httplib::Headers{{"Origin", "https://attacker.example"}},
                                            httplib::Headers{{"Origin", "null"}},
                                            httplib::Headers{{"Sec-Fetch-Site", "cross-site"}}}) {
        const auto crossSite = client.Post("/auth/sso/authorize", foreign, form);
        ASSERT_TRUE(crossSite);
        EXPECT_EQ(crossSite->status, 403) << foreign.begin()->second;
    }

    const httplib::Headers sameSite = {{"Origin", "http://127.0.0.1:" + std::to_string(server.port())},
                                       {"Sec-Fetch-Site", "same-origin"}};
    const auto accepted = client.Post("/auth/sso/authorize", sameSite, form);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200) << "the tab shows the end of the sign-in";
    EXPECT_EQ(accepted->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_NE(accepted->body.find("登录成功，返回 VeltoPID"), std::string::npos);
    const std::string refresh = accepted->get_header_value("Refresh");
    ASSERT_EQ(refresh.rfind("0; url=", 0), 0u) << refresh;
    const std::string link = refresh.substr(7);
    EXPECT_EQ(link.rfind("veltopid://auth/callback?code=", 0), 0u);
    EXPECT_NE(accepted->body.find("href=\"" + link.substr(0, link.find('&'))), std::string::npos)
        << "the page's button opens the same link";
    EXPECT_EQ(queryValue(link, "state"), state);
    EXPECT_EQ(exchange(server, queryValue(link, "code"), pkce.verifier).status, 200);
}

} // namespace
} // namespace velto::test
