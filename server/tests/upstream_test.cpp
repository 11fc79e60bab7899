// Resolving and pictures against a fake Pixiv on loopback: its web answers and its image host.
#include "fake_pixiv.h"
#include "test_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace velto::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Spacing between requests that the service is given; the rate test below works out its expected
// times from the same value.
constexpr auto kInterval = 50ms;

// Gives each test its own fake and its own service pointed at it. The fake is declared before the
// server, so it exists when the settings ask for its address and outlives the service that calls
// it. A test that needs other settings replaces `server` and must then sign in again, since the
// new service has its own data and accounts.
class Upstream : public ::testing::Test {
protected:
    void SetUp() override { token = server->login()["token"]; }

    // Tests that build their own server call this first and then change the one or two fields they
    // are about.
    static void upstreamSettings(Settings &settings, const FakePixiv &fake)
    {
        settings.sourcePixiv = true;
        // More than the 20 resolves that the rate test sends at once.
        settings.threads = 24;
        settings.upstream.webBase = fake.url();
        settings.upstream.imageBase = fake.url();
        settings.upstream.interval = kInterval;
        settings.upstream.connectTimeout = 500ms;
        // The stalled case below sleeps for 1500 ms, so it runs past this limit while ordinary
        // loopback answers stay well under it.
        settings.upstream.totalTimeout = 1000ms;
        settings.upstream.pictureTimeout = 3000ms;
        // Divides the two Retry-After tests: a wait of 1 second fits and is waited out, one of 60
        // seconds does not and is passed on to the caller.
        settings.upstream.maxRetryWait = 2s;
    }

    // Returns the answer as it is, failures included, so that tests can check the status and error
    // code themselves. `id` goes out as the input field and may also be a full artwork address.
    Reply resolve(const std::string &id, const std::string &mode = "temporary")
    {
        return server->post("/api/pixiv/resolve", {{"input", id}, {"cacheMode", mode}}, token);
    }

    // Lists regular files at any depth. A folder that does not exist gives an empty list, so a
    // check for "nothing left" also holds when the service never made the folder.
    std::vector<std::filesystem::path> filesUnder(const std::string &folder)
    {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        // Both the constructor and increment() report through `error` instead of throwing, and the
        // loop ends at the first error with the files found so far.
        for (auto it = std::filesystem::recursive_directory_iterator(server->dataDir() / folder, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->is_regular_file())
                files.push_back(it->path());
        return files;
    }

    FakePixiv fake;
    // The lambda runs inside the TestServer constructor, when `fake` is already constructed and
    // can give its address.
    std::unique_ptr<TestServer> server =
        std::make_unique<TestServer>([this](Settings &settings) { upstreamSettings(settings, fake); });
    std::string token;
};

// Follows a work from its full web address, through the order of its pages, to the entry left in
// the history.
TEST_F(Upstream, MultiPageWorkResolvesWithEveryPageInOrder)
{
    fake.addWork("5550001", 3);
    const Reply reply = resolve("https://www.pixiv.net/artworks/5550001");
    ASSERT_EQ(reply.status, 200) << reply.raw;
    const json &artwork = reply.body["data"];
    EXPECT_EQ(artwork["pixivId"], "5550001");
    EXPECT_EQ(artwork["title"], "星の海 5550001");
    EXPECT_EQ(artwork["author"], (json{{"id", "4242"}, {"name", "ほしの"}}));
    EXPECT_EQ(artwork["tags"],
              (json::array({{{"name", "オリジナル"}, {"translation", "original"}}, {{"name", "風景"}}})));
    EXPECT_EQ(artwork["uploadDate"], "2024-05-02T08:00:00+00:00");
    EXPECT_EQ(artwork["type"], "illust");
    ASSERT_EQ(artwork["pages"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const json &page = artwork["pages"][static_cast<std::size_t>(i)];
        EXPECT_EQ(page["pageIndex"], i);
        // The expected widths differ by page, 1000, 1001 and 1002, so pages delivered in the wrong
        // order would not pass.
        EXPECT_EQ(page["width"], 1000 + i);
        EXPECT_EQ(page["downloadUrl"], "/api/pixiv/images/5550001/" + std::to_string(i) + "/original");
    }
    // The catalogue still answers first for its own works.
    EXPECT_EQ(resolve("100001").body["data"]["title"], "夏の終わりの空");
    // No request for this id reached the fake, which shows that the title above came from the
    // local catalogue.
    EXPECT_EQ(fake.countOf("/ajax/illust/100001"), 0u);

    const Reply history = server->get("/api/pixiv/history", token);
    ASSERT_EQ(history.status, 200);
    // The newest entry comes first: work 100001 was resolved later and takes index 0, which puts
    // this one at index 1.
    EXPECT_EQ(history.body["data"][1]["title"], "星の海 5550001");
    EXPECT_EQ(history.body["data"][1]["authorName"], "ほしの");
}

// Fetches one work before a cookie is bound and another after it, then compares what the fake
// received for each.
TEST_F(Upstream, RequestsCarryRefererAndOnlyTheBoundCookie)
{
    fake.addWork("5550002", 1);
    fake.addWork("5550003", 1);
    ASSERT_EQ(resolve("5550002").status, 200);
    ASSERT_EQ(server->get("/api/pixiv/images/5550002/0/preview", token).status, 200);

    const std::string cookie = "PHPSESSID=4242_secretsessionvalue";
    ASSERT_EQ(server->put("/api/pixiv/cookie", {{"cookie", cookie}}, token).status, 200);
    ASSERT_EQ(resolve("5550003").status, 200);
    ASSERT_EQ(server->get("/api/pixiv/images/5550003/0/original", token).status, 200);

    const std::vector<Seen> seen = fake.seen();
    // Three requests for each of the two works: the work itself, its list of pages and one
    // picture.
    ASSERT_EQ(seen.size(), 6u);
    for (const Seen &request : seen) {
        SCOPED_TRACE(request.path);
        EXPECT_EQ(request.referer, "https://www.pixiv.net/");
        EXPECT_NE(request.userAgent.find("Mozilla/5.0"), std::string::npos);
        // The id in the path tells the two halves apart. Requests for 5550002 were finished before
        // the cookie was bound and must carry none.
        const bool bound = request.path.find("5550003") != std::string::npos;
        EXPECT_EQ(request.cookie, bound ? cookie : "");
    }
    // Looks for the secret part alone, so it would be found in the service's output even if the
    // rest of the cookie were cut or written differently.
    EXPECT_EQ(server->output().find("secretsessionvalue"), std::string::npos);
}

// Runs through the ways Pixiv can fail and checks the status, code and text that the user gets for
// each.
TEST_F(Upstream, FailuresGiveTheirMessage)
{
    struct Case {
        const char *name;
        FakePixiv::Handler handler;
        int status;
        const char *code;
        const char *message;
    };
    // The handler keeps the bare pointer, so the body must live as long as the fake does; the
    // string literals passed here do.
    const auto json200 = [](const char *body) {
        return [body](const httplib::Request &, httplib::Response &res) {
            res.set_content(body, "application/json");
        };
    };
    const Case cases[] = {
        {"error answer", json200(R"({"error":true,"message":"削除","body":[]})"), 404, "ARTWORK_NOT_FOUND",
         "作品不存在或已被删除"},
        {"404", [](const httplib::Request &, httplib::Response &res) { res.status = 404; }, 404,
         "ARTWORK_NOT_FOUND", "作品不存在或已被删除"},
        {"login only",
         [](const httplib::Request &, httplib::Response &res) {
             // A 403 with no cookie bound asks the user to sign in. With a cookie bound,
             // RefusedCookieAsksForANewOne expects a 403 to blame the cookie instead.
             res.status = 403;
             res.set_content(R"({"error":true,"message":"","body":[]})", "application/json");
         },
         403, "PIXIV_LOGIN_REQUIRED", "该作品需要登录 Pixiv 才能查看，请先绑定 Pixiv Cookie"},
        {"rate limited for long",
         [](const httplib::Request &, httplib::Response &res) {
             // 60 seconds is over the 2 seconds the service may wait, so it answers at once and
             // hands the header on.
             res.status = 429;
             res.set_header("Retry-After", "60");
         },
         429, "PIXIV_RATE_LIMITED", "Pixiv 请求过于频繁，请稍后再试"},
        {"stalled",
         [](const httplib::Request &, httplib::Response &) { std::this_thread::sleep_for(1500ms); }, 504,
         "PIXIV_TIMEOUT", "连接 Pixiv 超时，请稍后再试"},
        {"not JSON", json200("<html>"), 502, "PIXIV_BAD_RESPONSE", "Pixiv 返回了无法识别的内容，请稍后再试"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new id for each case, 5560001 onwards, keeps anything remembered about one case from
        // answering the next.
        const std::string id = std::to_string(5560000 + ++n);
        fake.on("/ajax/illust/" + id, c.handler);
        const Reply reply = resolve(id);
        EXPECT_EQ(reply.status, c.status) << reply.raw;
        EXPECT_EQ(reply.errorCode(), c.code);
        EXPECT_EQ(reply.message(), c.message);
        if (c.status == 429)
            EXPECT_EQ(reply.header("Retry-After"), "60");
    }
    // Failed resolves must leave no trace in the user's history.
    EXPECT_TRUE(server->get("/api/pixiv/history", token).body["data"].empty()) << "nothing recorded";
}

// The fake refuses with a bare 403 while a cookie is bound, so the user is told to replace the
// cookie and not to add one.
TEST_F(Upstream, RefusedCookieAsksForANewOne)
{
    fake.on("/ajax/illust/5570002",
            [](const httplib::Request &, httplib::Response &res) { res.status = 403; });
    ASSERT_EQ(server->put("/api/pixiv/cookie", {{"cookie", "PHPSESSID=4242_expired"}}, token).status, 200);
    const Reply reply = resolve("5570002");
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.errorCode(), "PIXIV_COOKIE_INVALID");
    EXPECT_EQ(reply.message(), "Pixiv Cookie 已失效或被拒绝，请重新绑定");
}

TEST_F(Upstream, UnreachablePixivSaysSo)
{
    // Assigning alone would start the new server before the old one was destroyed; the reset ends
    // the old one first.
    server.reset();
    server = std::make_unique<TestServer>([this](Settings &settings) {
        upstreamSettings(settings, fake);
        // Port 1 on loopback is expected to have no listener, so the connection is refused at
        // once. That is reported as 502, unlike the stalled answer above, which gives 504.
        settings.upstream.webBase = "http://127.0.0.1:1";
    });
    token = server->login()["token"];
    const Reply reply = resolve("5570001");
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.errorCode(), "PIXIV_UNREACHABLE");
}

TEST_F(Upstream, RetryAfterIsWaitedOut)
{
    fake.addWork("5550004", 1);
    std::atomic<int> calls{0};
    // Takes the place of the work's own answer; its list of pages still comes from addWork. The
    // counter is atomic because the handler runs on a thread of the fake.
    fake.on("/ajax/illust/5550004", [&](const httplib::Request &, httplib::Response &res) {
        // The old value decides: the first request sees 0 and is told to wait, the second sees 1
        // and gets the work.
        if (calls++ == 0) {
            res.status = 429;
            res.set_header("Retry-After", "1");
            return;
        }
        // The addresses are null here, yet the work resolves, because its pages still have theirs.
        // WorksShownOnlyToSignedInUsersAskForACookie covers the case where the pages have none
        // either.
        res.set_content(R"({"error":false,"message":"","body":{"illustId":"5550004","illustTitle":"t",
            "userId":"1","userName":"u","illustType":0,"tags":{"tags":[]},"urls":null}})",
                        "application/json");
    });
    const auto started = SteadyClock::now();
    const Reply reply = resolve("5550004");
    EXPECT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(calls.load(), 2);
    // Two calls alone could also come from an immediate retry; the elapsed time proves that the
    // second one was held back for the second asked for.
    EXPECT_GE(SteadyClock::now() - started, 1s);
}

TEST_F(Upstream, AnimatedWorkResolvesWithItsFirstFrame)
{
    // The 2 makes this the kind of work that the service reports as "ugoira".
    fake.addWork("5550005", 1, 2);
    const Reply reply = resolve("5550005");
    ASSERT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(reply.body["data"]["type"], "ugoira");
    EXPECT_EQ(reply.body["data"]["pages"].size(), 1u);
}

TEST_F(Upstream, MetadataIsCachedBetweenResolves)
{
    fake.addWork("5550006", 2);
    ASSERT_EQ(resolve("5550006").status, 200);
    ASSERT_EQ(resolve("5550006").status, 200);
    // Two requests in all, the work and its pages, both from the first resolve. Without the cache
    // there would be four.
    EXPECT_EQ(fake.countOf("/ajax/"), 2u);
}

// In mode "none" pictures are passed on and no file stays behind; in mode "keep" the first
// download is stored and later requests are served from it.
TEST_F(Upstream, CacheModeDecidesWhatIsKept)
{
    fake.addWork("5550007", 2);
    fake.addWork("5550008", 1);
    ASSERT_EQ(resolve("5550007", "none").status, 200);
    for (int page = 0; page < 2; ++page) {
        const Reply picture =
            server->get("/api/pixiv/images/5550007/" + std::to_string(page) + "/original", token);
        ASSERT_EQ(picture.status, 200);
        // The bytes are compared in full, page by page, so a mix-up between pages or a shortened
        // picture shows.
        EXPECT_EQ(picture.raw, FakePixiv::pictureBytes("5550007", page, true));
        EXPECT_EQ(picture.header("Content-Type"), "image/png");
        EXPECT_FALSE(picture.header("ETag").empty());
    }
    // "originals" holds the pictures that are kept, "incoming" must be empty again once a transfer
    // is over.
    EXPECT_TRUE(filesUnder("originals").empty());
    EXPECT_TRUE(filesUnder("incoming").empty());

    ASSERT_EQ(resolve("5550008", "keep").status, 200);
    const std::string path = "/api/pixiv/images/5550008/0/original";
    ASSERT_EQ(server->get(path, token).raw, FakePixiv::pictureBytes("5550008", 0, true));
    // Counted after the first download and so includes the fetches for the other work. What
    // matters is that the number does not grow with the next request.
    const std::size_t fetched = fake.countOf("/img-original/");
    const Reply again = server->get(path, token);
    EXPECT_EQ(again.raw, FakePixiv::pictureBytes("5550008", 0, true));
    EXPECT_EQ(fake.countOf("/img-original/"), fetched) << "the second request is served from disk";
    // The single file belongs to 5550008; both pages of the "none" work were fetched earlier and
    // left nothing.
    EXPECT_EQ(filesUnder("originals").size(), 1u);
    // Resolving again must report the page as cached, now that its original is on disk.
    EXPECT_TRUE(resolve("5550008", "keep").body["data"]["pages"][0]["cached"]);

    for (const Seen &request : fake.seen())
        EXPECT_FALSE(request.referer.empty()) << request.path;
}

TEST_F(Upstream, StalledPictureTimesOutAndLeavesNothing)
{
    // What gives up on the stall here is the limit on a whole transfer: kept short so as not to
    // wait for it, yet longer than the answer time-out.
    server.reset();
    server = std::make_unique<TestServer>([this](Settings &settings) {
        upstreamSettings(settings, fake);
        // Above the 1000 ms answer time-out and below the 3000 ms that the other tests use.
        settings.upstream.pictureTimeout = 1200ms;
    });
    token = server->login()["token"];
    fake.addWork("5550009", 1);
    // Stalls until the checks are done (the fake waits for its handlers when it stops), at most
    // for longer than any time-out the service has here.
    auto released = std::make_shared<std::atomic<bool>>(false);
    // The handler may still be running when the test body ends, so it shares ownership of the flag
    // instead of referring to a local variable.
    fake.on("/img-original/img/2024/05/01/12/00/00/5550009_p0.png", [released](const httplib::Request &,
                                                                               httplib::Response &res) {
        res.set_chunked_content_provider("image/png", [released](std::size_t, httplib::DataSink &sink) {
            // Part of the body is sent before the stall, so the time-out has to strike in the
            // middle of a transfer whose headers looked fine.
            sink.write("half a picture", 14);
            // Checks the flag every 10 ms for about 10 seconds at most, which also lets the fake
            // finish if an assertion leaves the test before the flag is set.
            for (auto waited = 0ms; !*released && waited < 10s; waited += 10ms)
                std::this_thread::sleep_for(10ms);
            return false;
        });
    });
    ASSERT_EQ(resolve("5550009", "keep").status, 200);
    const Reply picture = server->get("/api/pixiv/images/5550009/0/original", token);
    // The user gets a clean 504 although the fake had already begun a successful answer, and
    // neither folder keeps the half picture.
    EXPECT_EQ(picture.status, 504) << picture.raw;
    EXPECT_EQ(picture.message(), "连接 Pixiv 超时，请稍后再试");
    EXPECT_TRUE(filesUnder("originals").empty());
    EXPECT_TRUE(filesUnder("incoming").empty());
    *released = true;
}

TEST_F(Upstream, StoppingEndsTransfersFromPixiv)
{
    // A picture that drips for far longer than the test may run: the stop must not wait for it.
    server.reset();
    server = std::make_unique<TestServer>([this](Settings &settings) {
        upstreamSettings(settings, fake);
        // With limits of an hour, no time-out can end the transfer during the test, which leaves
        // the stop as what has to do it.
        settings.upstream.pictureTimeout = 3600s;
        settings.upstream.totalTimeout = 3600s;
    });
    token = server->login()["token"];
    fake.addWork("5550010", 1);
    auto released = std::make_shared<std::atomic<bool>>(false);
    // Tells the test that the transfer has really begun. Stopping earlier could pass without a
    // transfer to interrupt.
    auto dripping = std::make_shared<std::promise<void>>();
    fake.on("/img-original/img/2024/05/01/12/00/00/5550010_p0.png",
            [released, dripping](const httplib::Request &, httplib::Response &res) {
                res.set_chunked_content_provider("image/png", [released, dripping](std::size_t offset,
                                                                                  httplib::DataSink &sink) {
                    // The provider is called again after each drip with a larger offset. A promise
                    // may be fulfilled once, and a second set_value would throw, so just the first
                    // call does it.
                    if (offset == 0)
                        dripping->set_value();
                    sink.write("\x89PNG\r\n\x1a\n", 8);
                    // Up to 20 waits of 10 ms put about 200 ms between drips, while the flag is
                    // still noticed within one short wait.
                    for (int i = 0; !*released && i < 20; ++i)
                        std::this_thread::sleep_for(10ms);
                    return !*released;
                });
            });
    ASSERT_EQ(resolve("5550010", "keep").status, 200);
    // The request blocks until the transfer ends, so it needs its own thread. Its answer is not
    // checked, as the stop may cut it off.
    std::thread client([this] { server->get("/api/pixiv/images/5550010/0/original", token); });
    dripping->get_future().wait();

    // Runs on another thread so that the wait for it can be limited to 60 seconds. The TestServer
    // destructor calls stop() again later, so a second call must be harmless.
    auto stopped = std::async(std::launch::async, [this] { server->service().stop(); });
    const bool ended = stopped.wait_for(60s) == std::future_status::ready;
    *released = true;
    // The flag is set before the join, so the fake lets go of the transfer and the client can
    // finish even when the stop did not end it. The files are checked after that, with no request
    // under way.
    client.join();
    EXPECT_TRUE(ended) << "the stop waited for the picture";
    EXPECT_TRUE(filesUnder("originals").empty());
}

// Breaks transfers off in two ways and in both cache modes; the outcome must be the same four
// times.
TEST_F(Upstream, PictureCutOffMidwayFailsAndLeavesNothing)
{
    struct Case {
        const char *name;
        bool chunked;
    };
    // Half of a picture, then the connection closes: short of its Content-Length, or without the
    // chunk that ends a chunked body.
    const Case cases[] = {{"short of its length", false}, {"chunks without their end", true}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::to_string(5590000 + ++n);
        fake.addWork(id, 1);
        const std::string bytes = FakePixiv::pictureBytes(id, 0, true);
        // A copy for the handler to capture by value, as the handler stays registered after this
        // round of the loop.
        const bool chunked = c.chunked;
        fake.on(
            "/img-original/img/2024/05/01/12/00/00/" + FakePixiv::originalName(id, 0),
            [bytes, chunked](const httplib::Request &, httplib::Response &res) {
                // Sends blocks of 16384 bytes and gives up once half is out: a picture of 65536
                // bytes would stop at offset 32768 after two blocks. The picture has to be at
                // least 32768 bytes long for the last block to stay inside `bytes`.
                const auto half = [bytes](std::size_t offset, httplib::DataSink &sink) {
                    if (offset >= bytes.size() / 2)
                        return false;
                    return sink.write(bytes.data() + offset, 16384);
                };
                // The two kinds of provider differ in signature, the one with a known length also
                // being given the length wanted, so each wraps the same function.
                if (chunked)
                    res.set_chunked_content_provider(
                        "image/png",
                        [half](std::size_t offset, httplib::DataSink &sink) { return half(offset, sink); });
                else
                    res.set_content_provider(bytes.size(), "image/png",
                                             [half](std::size_t offset, std::size_t,
                                                    httplib::DataSink &sink) { return half(offset, sink); });
            });
        // "keep" goes first: had it stored the half picture, the checks after it or the "none"
        // request that follows would show it.
        for (const char *mode : {"keep", "none"}) {
            SCOPED_TRACE(mode);
            ASSERT_EQ(resolve(id, mode).status, 200);
            const Reply picture = server->get("/api/pixiv/images/" + id + "/0/original", token);
            // This status can reach the client only if the service has not begun its own
            // successful answer before the transfer is complete.
            EXPECT_EQ(picture.status, 502) << picture.raw.substr(0, 200);
            EXPECT_EQ(picture.errorCode(), "PIXIV_UNREACHABLE");
            EXPECT_TRUE(filesUnder("originals").empty());
            EXPECT_TRUE(filesUnder("incoming").empty());
        }
    }
}

// Sends 20 resolves at the same moment and checks, from the times at which the fake saw the
// requests, that they were spread out.
TEST_F(Upstream, RequestRateStaysWithinTheLimitUnderConcurrentResolves)
{
    constexpr int kResolves = 20;
    // The works are added up front, so the threads below do nothing but resolve.
    for (int i = 0; i < kResolves; ++i)
        fake.addWork(std::to_string(5580000 + i), 1);
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < kResolves; ++i)
        threads.emplace_back([&, i] {
            // The threads just count successes; the check on the total is made on the test's own
            // thread after the joins.
            if (resolve(std::to_string(5580000 + i)).status == 200)
                ++ok;
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(ok.load(), kResolves);
    std::vector<SteadyClock::time_point> times;
    for (const Seen &request : fake.seen())
        times.push_back(request.at);
    // Each resolve costs two requests, one for the work and one for its pages, so 40 are expected.
    // The sums below rely on that number.
    ASSERT_EQ(times.size(), 2u * kResolves);
    // The differences below need times in ascending order, which requests handled side by side do
    // not promise.
    std::sort(times.begin(), times.end());
    // Paced at the service; what reaches Pixiv may bunch up by scheduling and connection set-up (tens
    // of milliseconds on a loaded machine or under a sanitizer), so the checks are over the whole run
    // and over windows of ten requests, each allowed that much jitter at its ends.
    const auto jitter = 2 * kInterval;
    // 40 requests have 39 gaps: 39 × 50 ms = 1950 ms, less 100 ms of jitter, leaves at least 1850
    // ms for the whole run.
    EXPECT_GE(times.back() - times.front(), (times.size() - 1) * kInterval - jitter);
    constexpr std::size_t kWindow = 10;
    // Any request must come at least 10 × 50 - 100 = 400 ms after the one ten places before it.
    // This catches a burst that the total over the run would hide.
    for (std::size_t i = kWindow; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - kWindow], kWindow * kInterval - jitter) << "request " << i;
}

TEST_F(Upstream, HostileAnswersAreABadAnswer)
{
    // Each case changes Pixiv's answers for a one-page work, or replaces one of them.
    struct Case {
        const char *name;
        // Edits the fake's normal answers in place; null for the cases that send raw text instead.
        std::function<void(const std::string &id, json &work, json &pages)> change;
        // When not empty, sent as it stands in place of the work's answer; rawPages does the same
        // for the list of pages.
        std::string rawWork;
        std::string rawPages;
    };
    // The 30000 opening brackets are all closed again, so this is well-formed JSON and its depth
    // is the one thing wrong with it.
    const std::string deep =
        R"({"error":false,"message":"","body":)" + std::string(30000, '[') + std::string(30000, ']') + "}";
    const Case cases[] = {
        {"work nested too deeply", nullptr, deep, ""},
        {"pages nested too deeply", nullptr, "", deep},
        {"width as text", [](const std::string &, json &, json &p) { p["body"][0]["width"] = "1200"; }},
        {"original as a number",
         [](const std::string &, json &, json &p) { p["body"][0]["urls"]["original"] = 12345; }},
        {"regular as a number",
         [](const std::string &, json &, json &p) { p["body"][0]["urls"]["regular"] = 5; }},
        {"type as text", [](const std::string &, json &w, json &) { w["body"]["illustType"] = "2"; }},
        {"error flag as text", [](const std::string &, json &w, json &) { w["error"] = "no"; }},
        {"more pages than a work can have",
         [](const std::string &id, json &, json &p) { p = FakePixiv::pagesAnswer(id, 1001); }},
        {"too many values",
         [](const std::string &, json &w, json &) {
             // Shallow and valid, but 600000 nulls come to about 3 MB of text and as many parsed
             // values, so a limit on depth alone would not stop it.
             w["body"]["userIllusts"] = json(std::vector<std::nullptr_t>(600000, nullptr));
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::to_string(5600000 + ++n);
        // Starts from answers that would resolve, so a refusal is due to the one change made by
        // the case.
        json work = FakePixiv::workAnswer(id, 1);
        json pages = FakePixiv::pagesAnswer(id, 1);
        if (c.change)
            c.change(id, work, pages);
        const std::string workText = c.rawWork.empty() ? work.dump() : c.rawWork;
        const std::string pagesText = c.rawPages.empty() ? pages.dump() : c.rawPages;
        fake.on("/ajax/illust/" + id, [workText](const httplib::Request &, httplib::Response &res) {
            res.set_content(workText, "application/json");
        });
        fake.on("/ajax/illust/" + id + "/pages",
                [pagesText](const httplib::Request &, httplib::Response &res) {
                    res.set_content(pagesText, "application/json");
                });
        const Reply reply = resolve(id);
        // The same answer for each case: the fault is put down to Pixiv with a 502 and does not
        // show up as an internal error of the service.
        EXPECT_EQ(reply.status, 502) << reply.raw.substr(0, 200);
        EXPECT_EQ(reply.errorCode(), "PIXIV_BAD_RESPONSE");
        EXPECT_EQ(reply.message(), "Pixiv 返回了无法识别的内容，请稍后再试");
    }
    // The service must still be answering after the whole series. It runs inside the test process,
    // so a crash while parsing would take the test run down with it.
    EXPECT_EQ(server->get("/healthz").status, 200);
}

// The other side of the limit tested above: 1000 pages resolve, 1001 are refused.
TEST_F(Upstream, AWorkOfTheMostPagesAllowedResolves)
{
    fake.addWork("5600100", 1000);
    const Reply reply = resolve("5600100");
    ASSERT_EQ(reply.status, 200) << reply.raw.substr(0, 200);
    EXPECT_EQ(reply.body["data"]["pages"].size(), 1000u);
}

TEST_F(Upstream, WorksShownOnlyToSignedInUsersAskForACookie)
{
    // Pixiv answers such a work without an error but withholds every address, and its pages give
    // nothing to fetch.
    struct Case {
        const char *name;
        // Built from the id, because the pages' answer is made for a particular work.
        std::function<json(const std::string &id)> pages;
    };
    const Case cases[] = {
        {"pages refused",
         [](const std::string &) {
             return json{{"error", true}, {"message", "x"}, {"body", json::array()}};
         }},
        {"no pages",
         [](const std::string &) {
             return json{{"error", false}, {"message", ""}, {"body", json::array()}};
         }},
        {"pages without addresses",
         [](const std::string &id) {
             // Keeps both page entries and sets their addresses to null through references, so
             // that the list is not empty but offers nothing to fetch.
             json pages = FakePixiv::pagesAnswer(id, 2);
             for (json &page : pages["body"])
                 for (auto &[kind, url] : page["urls"].items())
                     url = nullptr;
             return pages;
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each kind of answer is tried without and with a cookie, which makes six rounds with ids
        // 5610001 to 5610006.
        for (const bool bound : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bound ? ", cookie bound" : ", no cookie"));
            const std::string id = std::to_string(5610000 + ++n);
            json work = FakePixiv::workAnswer(id, 2);
            work["body"]["xRestrict"] = 1;
            // The work's own answer is otherwise a normal one; the missing addresses are the sign
            // that something is withheld.
            work["body"]["urls"] = {{"mini", nullptr},
                                    {"thumb", nullptr},
                                    {"small", nullptr},
                                    {"regular", nullptr},
                                    {"original", nullptr}};
            fake.on("/ajax/illust/" + id, [work](const httplib::Request &, httplib::Response &res) {
                res.set_content(work.dump(), "application/json");
            });
            const std::string pages = c.pages(id).dump();
            fake.on("/ajax/illust/" + id + "/pages",
                    [pages](const httplib::Request &, httplib::Response &res) {
                        res.set_content(pages, "application/json");
                    });
            // The cookie outlives a round, so a round without one has to remove what the previous
            // case bound. In the very first round there is nothing to remove, and the service must
            // still answer 200.
            if (bound)
                ASSERT_EQ(
                    server->put("/api/pixiv/cookie", {{"cookie", "PHPSESSID=4242_notenough"}}, token).status,
                    200);
            else
                ASSERT_EQ(server->del("/api/pixiv/cookie", token).status, 200);
            const Reply reply = resolve(id);
            EXPECT_EQ(reply.status, 403) << reply.raw;
            // Pixiv's answers are the same in both rounds. Whether a cookie is bound decides if
            // the user is told to replace it or to add one.
            if (bound) {
                EXPECT_EQ(reply.errorCode(), "PIXIV_COOKIE_INVALID");
                EXPECT_EQ(reply.message(), "Pixiv Cookie 已失效或被拒绝，请重新绑定");
            } else {
                EXPECT_EQ(reply.errorCode(), "PIXIV_LOGIN_REQUIRED");
                EXPECT_EQ(reply.message(), "该作品需要登录 Pixiv 才能查看，请先绑定 Pixiv Cookie");
            }
        }
    }
}

TEST_F(Upstream, RetryAfterPassedOnIsBounded)
{
    // Every 429 is passed on here, whatever it asks for.
    server.reset();
    server = std::make_unique<TestServer>([this](Settings &settings) {
        upstreamSettings(settings, fake);
        // A limit of zero means that even a wait of one second is too long, so the service does
        // not retry and the header can be checked at once.
        settings.upstream.maxRetryWait = 0ms;
    });
    token = server->login()["token"];
    struct Case {
        const char *retryAfter;
        const char *passedOn; // "" for any whole number of seconds from 1 to 3600
    };
    // Values up to an hour pass unchanged and 999999 is cut to 3600. A number too long for an
    // integer, a negative one and a word have no exact expected value, just the range.
    const Case cases[] = {
        {"999999", "3600"}, {"3600", "3600"}, {"120", "120"}, {"99999999999999999999999", ""},
        {"-5", ""},         {"soon", ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.retryAfter);
        const std::string id = std::to_string(5620000 + ++n);
        // Makes a string that the handler owns by value, independent of the table.
        const std::string value = c.retryAfter;
        fake.on("/ajax/illust/" + id, [value](const httplib::Request &, httplib::Response &res) {
            res.status = 429;
            res.set_header("Retry-After", value);
        });
        const Reply reply = resolve(id);
        EXPECT_EQ(reply.status, 429);
        EXPECT_EQ(reply.errorCode(), "PIXIV_RATE_LIMITED");
        const std::string passedOn = reply.header("Retry-After");
        if (*c.passedOn) {
            EXPECT_EQ(passedOn, c.passedOn);
        } else {
            ASSERT_FALSE(passedOn.empty());
            // A sign or a letter fails here, before stoll, which throws on text that does not
            // start as a number.
            ASSERT_TRUE(std::all_of(passedOn.begin(), passedOn.end(), ::isdigit)) << passedOn;
            EXPECT_GE(std::stoll(passedOn), 1);
            EXPECT_LE(std::stoll(passedOn), 3600);
        }
    }
}

// Checks that the type of a picture is taken from its first bytes, and that anything else is
// neither stored nor passed on.
TEST_F(Upstream, OnlyPicturesAreKeptAndServedWithTheirOwnType)
{
    struct Case {
        const char *name;
        std::string bytes;
        const char *contentEncoding; // nullptr: none
        const char *type;            // nullptr: not a picture
    };
    const std::string filler(2000, 'x');
    // The strings with zero bytes in them are given an explicit length, since building them from a
    // plain literal would stop at the first zero. The cases that are not pictures come first: they
    // expect "originals" to be empty, and the pictures after them leave files there.
    const Case cases[] = {
        {"HTML", "<!doctype html><html><body>Just a moment...</body></html>", nullptr, nullptr},
        {"gzip", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + filler, "gzip", nullptr},
        {"empty", "", nullptr, nullptr},
        {"PNG signature cut short", std::string("\x89PNG\r\n", 6), nullptr, nullptr},
        {"PNG", std::string("\x89PNG\r\n\x1a\n", 8) + filler, nullptr, "image/png"},
        {"JPEG under a PNG name", std::string("\xff\xd8\xff\xdb", 4) + filler, nullptr, "image/jpeg"},
        {"GIF", "GIF89a" + filler, nullptr, "image/gif"},
        {"WebP", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16) + filler, nullptr, "image/webp"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::to_string(5630000 + ++n);
        fake.addWork(id, 1);
        const std::string bytes = c.bytes;
        const char *encoding = c.contentEncoding;
        fake.on("/img-original/img/2024/05/01/12/00/00/" + FakePixiv::originalName(id, 0),
                [bytes, encoding](const httplib::Request &, httplib::Response &res) {
                    // The fake claims image/png for each case, so the JPEG, GIF and WebP types
                    // expected below cannot have come from its header.
                    res.set_content(bytes, "image/png");
                    if (encoding)
                        res.set_header("Content-Encoding", encoding);
                });
        ASSERT_EQ(resolve(id, "keep").status, 200);
        // The second request is answered from the kept copy, when there is one.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const Reply picture = server->get("/api/pixiv/images/" + id + "/0/original", token);
            if (c.type) {
                EXPECT_EQ(picture.status, 200);
                EXPECT_EQ(picture.raw, bytes);
                EXPECT_EQ(picture.header("Content-Type"), c.type);
            } else {
                // Nothing was kept on the first attempt, so the second goes through the same
                // refusal and must end the same way.
                EXPECT_EQ(picture.status, 502) << picture.raw.substr(0, 200);
                EXPECT_EQ(picture.errorCode(), "PIXIV_BAD_RESPONSE");
                EXPECT_TRUE(filesUnder("originals").empty());
            }
            EXPECT_TRUE(filesUnder("incoming").empty());
        }
    }
    // Asking for "identity" tells the host not to compress, so the bytes checked and stored are
    // those of the picture. The gzip case above shows a host that compresses regardless being
    // refused.
    for (const Seen &request : fake.seen())
        if (request.path.rfind("/img-", 0) == 0)
            EXPECT_EQ(request.acceptEncoding, "identity") << request.path;
}

TEST_F(Upstream, PicturesPastTheSizeLimitAreRefusedAndLeaveNothing)
{
    // 1 MB, that is 1048576 bytes.
    constexpr std::size_t kLimit = 1 << 20;
    server.reset();
    server = std::make_unique<TestServer>([this](Settings &settings) {
        upstreamSettings(settings, fake);
        settings.upstream.maxPictureBytes = kLimit;
    });
    token = server->login()["token"];
    // The fake sends at most 8 MB of any picture, so that a service without the limit fails on a
    // cut-off transfer instead of filling the disk.
    const auto picture = [](std::uint64_t declared, bool chunked) {
        // Makes a handler for one case. `declared` is the Content-Length and is not used for a
        // chunked answer, which has none; that case passes 0.
        return [declared, chunked](const httplib::Request &, httplib::Response &res) {
            const auto send = [](std::size_t offset, httplib::DataSink &sink) {
                // A PNG signature and filler, 65536 bytes together, so 16 blocks make exactly the
                // limit. It is static, so it is built once and shared by the handlers.
                static const std::string block =
                    std::string("\x89PNG\r\n\x1a\n", 8) + std::string(65536 - 8, 'p');
                if (offset >= (8u << 20))
                    return false;
                return sink.write(block.data(), block.size());
            };
            if (chunked)
                res.set_chunked_content_provider(
                    "image/png",
                    [send](std::size_t offset, httplib::DataSink &sink) { return send(offset, sink); });
            else
                res.set_content_provider(declared, "image/png",
                                         [send](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                             return send(offset, sink);
                                         });
        };
    };
    struct Case {
        const char *name;
        FakePixiv::Handler handler;
        int status;
    };
    // A declared length can be refused before any of the body is read. The chunked case gives no
    // length, so the service has to count what arrives. The last case shows that the limit itself
    // is still allowed.
    const Case cases[] = {
        {"declares 20 GB", picture(std::uint64_t(20) << 30, false), 502},
        {"declares one byte over", picture(kLimit + 1, false), 502},
        {"grows past the limit in chunks", picture(0, true), 502},
        {"exactly the limit", picture(kLimit, false), 200},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::to_string(5640000 + ++n);
        fake.addWork(id, 1);
        fake.on("/img-original/img/2024/05/01/12/00/00/" + FakePixiv::originalName(id, 0), c.handler);
        // Mode "none" is used on purpose: the limit has to hold for pictures that are just passed
        // on as well.
        ASSERT_EQ(resolve(id, "none").status, 200);
        const Reply reply = server->get("/api/pixiv/images/" + id + "/0/original", token);
        EXPECT_EQ(reply.status, c.status) << reply.raw.substr(0, 200);
        if (c.status == 200)
            EXPECT_EQ(reply.raw.size(), kLimit);
        else
            EXPECT_EQ(reply.errorCode(), "PIXIV_BAD_RESPONSE");
        // Checked after the successful case too, as a picture that is passed on must not leave its
        // temporary file behind.
        EXPECT_TRUE(filesUnder("incoming").empty());
    }
}

TEST_F(Upstream, PicturesLeaveTheFreeSpaceFloorOfTheDisk)
{
    // No disk has this much free: every picture would go below the floor.
    server.reset();
    server = std::make_unique<TestServer>([this](Settings &settings) {
        upstreamSettings(settings, fake);
        // 2 to the power of 60 bytes, about 1.15 × 10^18.
        settings.keepFreeBytes = std::uint64_t(1) << 60;
    });
    token = server->login()["token"];
    fake.addWork("5650001", 1);
    // Resolving still works, as the floor is about storing pictures and not about the work's
    // details.
    ASSERT_EQ(resolve("5650001", "none").status, 200);
    const Reply reply = server->get("/api/pixiv/images/5650001/0/original", token);
    // A 500 and not a 502: the cause lies with the service's own disk, and Pixiv did nothing
    // wrong. Mode "none" does not get round the floor.
    EXPECT_EQ(reply.status, 500) << reply.raw.substr(0, 200);
    EXPECT_TRUE(filesUnder("incoming").empty());
}

} // namespace
} // namespace velto::test
