// Two instances of the service on one PostgreSQL database, as behind a proxy that sends each request
// anywhere: what one instance knows, the other acts on. Skipped without PostgreSQL
// (scripts/with-postgresql).
#include "auth/crypto.h"
#include "fake_pixiv.h"
#include "test_server.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace velto::test {
namespace {

using namespace std::chrono_literals;

class Instances : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *shared = std::getenv("VELTOPID_TEST_DATABASE");
        if (!shared || !*shared)
            GTEST_SKIP() << "needs PostgreSQL (scripts/with-postgresql)";
    }

    // Both instances with the same settings change; the second joins the first one's database and key.
    void start(const std::function<void(Settings &)> &tweak = {})
    {
        first = std::make_unique<TestServer>(tweak);
        const Settings &settings = first->service().settings();
        second = std::make_unique<TestServer>([&](Settings &s) {
            if (tweak)
                tweak(s);
            s.database = settings.database;
            s.secretFile = settings.secretFile;
        });
    }

    std::unique_ptr<TestServer> first;
    std::unique_ptr<TestServer> second;
};

TEST_F(Instances, SessionsAndRefreshRotationAreOneForBoth)
{
    start();
    const json signedIn = first->login();
    EXPECT_EQ(second->get("/api/auth/me", signedIn["token"]).status, 200);

    // Rotated on one, the old refresh token used again on the other: the whole session ends.
    const Reply renewed = first->post("/api/auth/refresh", {{"refreshToken", signedIn["refreshToken"]}});
    ASSERT_EQ(renewed.status, 200);
    EXPECT_EQ(second->post("/api/auth/refresh", {{"refreshToken", signedIn["refreshToken"]}}).status, 401);
    for (TestServer *server : {first.get(), second.get()}) {
        EXPECT_EQ(server->get("/api/auth/me", renewed.body["data"]["token"]).status, 401);
        EXPECT_EQ(server->post("/api/auth/refresh", {{"refreshToken", renewed.body["data"]["refreshToken"]}})
                      .status,
                  401);
    }

    // Signed out on one, signed out on both: at once where it happened, within a second on the
    // other, which may have found the token valid just before. History written on one is read on
    // the other.
    const json again = second->login();
    ASSERT_EQ(first->post("/api/pixiv/resolve", {{"input", "100001"}}, again["token"]).status, 200);
    EXPECT_EQ(second->get("/api/pixiv/history", again["token"]).body["data"].size(), 1u);
    ASSERT_EQ(first->post("/api/auth/logout", {{"refreshToken", again["refreshToken"]}}).status, 200);
    EXPECT_EQ(first->get("/api/auth/me", again["token"]).status, 401);
    second->service().clock().advance(1s);
    EXPECT_EQ(second->get("/api/auth/me", again["token"]).status, 401);
}

TEST_F(Instances, AQuickLoginCodeWorksOnceWhicheverInstanceSeesIt)
{
    start();
    const std::string verifier = crypto::randomToken(32);
    const Reply authorized = first->post("/api/auth/sso/authorize",
                                         {{"clientId", "velto-pid"},
                                          {"redirectUri", "veltopid://auth/callback"},
                                          {"state", "s"},
                                          {"codeChallenge", crypto::base64Url(crypto::sha256(verifier))},
                                          {"codeChallengeMethod", "S256"},
                                          {"usernameOrEmail", "demo"},
                                          {"password", kDemoPassword}});
    ASSERT_EQ(authorized.status, 200) << authorized.raw;
    const json exchange = {{"clientId", "velto-pid"},
                           {"code", authorized.body["data"]["code"]},
                           {"codeVerifier", verifier},
                           {"rememberMe", true}};
    const Reply used = second->post("/auth/sso/exchange", exchange);
    ASSERT_EQ(used.status, 200) << used.raw;
    // Used again on the first: refused, and the session it opened on the second ends.
    EXPECT_EQ(first->post("/auth/sso/exchange", exchange).status, 400);
    EXPECT_EQ(first->get("/api/auth/me", used.body["data"]["token"]).status, 401);
}

TEST_F(Instances, WrongPasswordsSpreadOverBothTripOneLimit)
{
    start([](Settings &s) {
        s.loginLimits.maxFailuresPerAccount = 5;
        s.loginLimits.maxFailuresPerAddress = 1000;
    });
    for (int i = 0; i < 5; ++i) {
        TestServer &server = i % 2 ? *second : *first;
        EXPECT_EQ(server.post("/auth/login", {{"usernameOrEmail", "demo"}, {"password", "wrong"}}).status,
                  401)
            << "attempt " << i;
    }
    for (TestServer *server : {first.get(), second.get()}) {
        const Reply limited =
            server->post("/auth/login", {{"usernameOrEmail", "demo"}, {"password", kDemoPassword}});
        EXPECT_EQ(limited.status, 429);
        EXPECT_EQ(limited.errorCode(), "TOO_MANY_ATTEMPTS");
    }
}

TEST_F(Instances, ParallelGuessesOnBothGetNoMoreChecksThanTheLimit)
{
    start([](Settings &s) {
        s.loginLimits.maxFailuresPerAccount = 4;
        s.loginLimits.maxFailuresPerAddress = 1000;
    });
    std::atomic<int> checked{0};
    std::vector<std::thread> guesses;
    for (int i = 0; i < 16; ++i)
        guesses.emplace_back([&, i] {
            TestServer &server = i % 2 ? *second : *first;
            const int status = server
                                   .post("/auth/login", {{"usernameOrEmail", "demo"},
                                                         {"password", "wrong" + std::to_string(i)}})
                                   .status;
            if (status == 401)
                ++checked;
        });
    for (std::thread &guess : guesses)
        guess.join();
    EXPECT_EQ(checked.load(), 4);
}

TEST_F(Instances, ASharedOriginalsFolderHoldsOneCopyAndOneBudget)
{
    TempDir shared;
    const Catalogue catalogue = Catalogue::load(sharedCatalogue());
    const auto original = [&](const std::string &id) { return catalogue.find(id)->pages.at(0).original; };
    start([&](Settings &s) {
        s.originalsDir = shared.path();
        // Room for the first page of 100002 and not one byte more.
        s.keptOriginalsMaxBytes = original("100002").bytes;
    });
    const std::string token = first->login()["token"];
    const auto fetch = [&](TestServer &server, const std::string &id) {
        return server.get("/api/pixiv/images/" + id + "/0/original", token);
    };
    ASSERT_EQ(first->post("/api/pixiv/resolve", {{"input", "100002"}, {"cacheMode", "keep"}}, token).status,
              200);
    ASSERT_EQ(first->post("/api/pixiv/resolve", {{"input", "100003"}, {"cacheMode", "keep"}}, token).status,
              200);

    // Asked of both at once, many times: every answer whole, one copy in the folder.
    const std::string expected = readFile(sharedCatalogue() / original("100002").file);
    std::vector<std::thread> downloads;
    std::atomic<int> whole{0};
    for (int i = 0; i < 8; ++i)
        downloads.emplace_back([&, i] {
            const Reply reply = fetch(i % 2 ? *second : *first, "100002");
            if (reply.status == 200 && reply.raw == expected)
                ++whole;
        });
    for (std::thread &download : downloads)
        download.join();
    EXPECT_EQ(whole.load(), 8);
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(shared.path() / "100002"))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), std::filesystem::path(original("100002").file).filename());
    EXPECT_EQ(second->service().originals().keptBytes(), original("100002").bytes);

    // The budget is spent for both: the other instance keeps nothing more, and still serves.
    std::ostringstream log;
    std::streambuf *saved = std::cerr.rdbuf(log.rdbuf());
    EXPECT_EQ(fetch(*second, "100003").raw, readFile(sharedCatalogue() / original("100003").file));
    std::cerr.rdbuf(saved);
    EXPECT_FALSE(std::filesystem::exists(shared.path() / "100003"));
    EXPECT_NE(log.str().find("budget"), std::string::npos) << log.str();
}

TEST_F(Instances, OneCookieKeepsOnePaceAcrossBoth)
{
    FakePixiv fake;
    constexpr auto kInterval = 100ms;
    constexpr int kWorks = 12;
    for (int i = 0; i < kWorks; ++i)
        fake.addWork(std::to_string(7710000 + i), 1);
    start([&](Settings &s) {
        s.sourcePixiv = true;
        s.threads = 8;
        s.upstream.webBase = fake.url();
        s.upstream.imageBase = fake.url();
        s.upstream.interval = kInterval;
    });
    const json signedIn = first->login();
    const std::string token = signedIn["token"];
    ASSERT_EQ(first->put("/api/pixiv/cookie", {{"cookie", "PHPSESSID=4242_sharedpace"}}, token).status, 200);

    std::vector<std::thread> resolves;
    std::atomic<int> ok{0};
    for (int i = 0; i < kWorks; ++i)
        resolves.emplace_back([&, i] {
            TestServer &server = i % 2 ? *second : *first;
            if (server.post("/api/pixiv/resolve", {{"input", std::to_string(7710000 + i)}}, token).status ==
                200)
                ++ok;
        });
    for (std::thread &resolve : resolves)
        resolve.join();
    EXPECT_EQ(ok.load(), kWorks);

    std::vector<std::chrono::steady_clock::time_point> times;
    for (const Seen &request : fake.seen()) {
        EXPECT_EQ(request.cookie, "PHPSESSID=4242_sharedpace");
        times.push_back(request.at);
    }
    ASSERT_EQ(times.size(), 2u * kWorks);
    std::sort(times.begin(), times.end());
    // Two instances with a pace each would ask twice as fast. What reaches Pixiv may bunch up by
    // scheduling, so the check is over the whole run, with two intervals of slack.
    EXPECT_GE(times.back() - times.front(), (times.size() - 1) * kInterval - 2 * kInterval);
}

} // namespace
} // namespace velto::test
