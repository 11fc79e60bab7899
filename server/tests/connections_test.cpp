// Clients that are slow, silent or many: the service keeps answering everyone else, bounds the time
// and the connections each client may take, and stops promptly whatever they do. Also the bounded
// password hashing and the disk budget of kept originals.
#include "test_server.h"

#include <gtest/gtest.h>
#include <iostream>
#include <thread>

namespace velto::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The result is cut down to whole milliseconds. The steady clock is used so that a change of the
// system time cannot upset the limits the tests set.
std::chrono::milliseconds since(SteadyClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
}

// The block becomes the third part and i + 1 the last, so block 1 with i = 63 gives 127.0.1.64.
// Calls that run together need different values of i, and i may not exceed 254 or the last part
// leaves its range.
std::string sourceAddress(int block, int i)
{
    return "127.0." + std::to_string(block) + "." + std::to_string(i + 1);
}

TEST(Connections, SlowClientsHoldUpNeitherOthersNorTheStop)
{
    // The header timeout is far above the limits asserted below. With a short one the server would
    // drop the slow clients by itself and the test would prove nothing. The pointer lets the test
    // destroy the server at a moment it can time.
    auto server = std::make_unique<TestServer>([](Settings &s) { s.headerTimeout = 30s; });
    // Signed in before the slow clients arrive, so the timed resolve needs no password hash.
    const std::string token = server->login()["token"];
    // 64 clients from 64 addresses, each stuck halfway through its headers.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 64; ++i) {
        slow.push_back(std::make_unique<RawConnection>(server->port(), sourceAddress(1, i)));
        ASSERT_TRUE(slow.back()->connected());
        // Cut off inside a header name, with no blank line after it, so the server has to go on
        // waiting for the rest.
        slow.back()->send("POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-");
    }
    // Gives the server time to accept the connections and read what they sent, since nothing
    // signals that it has.
    std::this_thread::sleep_for(200ms);

    auto started = SteadyClock::now();
    EXPECT_EQ(server->get("/healthz").status, 200);
    EXPECT_LT(since(started), 1s);
    started = SteadyClock::now();
    EXPECT_EQ(server->post("/api/pixiv/resolve", {{"input", "100003"}}, token).status, 200);
    EXPECT_LT(since(started), 1s);

    started = SteadyClock::now();
    // The destructor runs while the test still holds all 64 sockets open. Waiting out their 30 s
    // header timeout would break the 2 s limit.
    server.reset();
    EXPECT_LT(since(started), 2s) << "stopping waited for the slow clients";
    EXPECT_TRUE(slow.front()->closedWithin(500ms));
}

TEST(Connections, TheTimeToSendARequestIsBounded)
{
    // All three limits are equal, so one bound of 1500 ms fits each case, whichever phase the
    // client gets stuck in.
    TestServer server([](Settings &s) {
        s.headerTimeout = 300ms;
        s.bodyTimeout = 300ms;
        s.keepAliveTimeout = 300ms;
    });
    struct Case {
        const char *name;
        std::string sent;
        bool answered; // whether a full answer comes before the close
    };
    // The body case announces 100 bytes and sends six. The header case lacks the blank line that
    // would end its headers.
    const Case cases[] = {
        {"nothing at all", "", false},
        {"half the headers", "GET /healthz HTTP/1.1\r\nHost: x\r\n", false},
        {"a tenth of the body",
         "POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: "
         "100\r\n\r\n{\"a\":1",
         false},
        {"idle after an answer", "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", true},
    };
    for (const Case &c : cases) {
        RawConnection connection(server.port());
        ASSERT_TRUE(connection.connected());
        const auto started = SteadyClock::now();
        connection.send(c.sent);
        if (c.answered)
            EXPECT_EQ(connection.receive(2s).status, 200) << c.name;
        // Any answer has been read by now, so what is awaited here is only the close.
        EXPECT_TRUE(connection.closedWithin(2s)) << c.name;
        EXPECT_LT(since(started), 1500ms) << c.name;
    }
    // A client trickling its headers a byte at a time gets no more time in all.
    RawConnection trickle(server.port());
    const auto started = SteadyClock::now();
    bool open = true;
    // Each pause of 50 ms is well under the 300 ms limit, so a timer restarted by every byte would
    // not fire. The 45 bytes would then take about 2.25 s and leave the connection open. The
    // closing blank line is left out, so the request never becomes complete.
    for (char c : std::string("GET /healthz HTTP/1.1\r\nHost: x\r\nX-Slow: yes\r\n")) {
        // closedWithin doubles as the pause between two bytes. A failed send also counts as
        // closed.
        open = trickle.send(std::string(1, c)) && !trickle.closedWithin(50ms);
        if (!open)
            break;
    }
    EXPECT_FALSE(open);
    EXPECT_LT(since(started), 1500ms);
}

TEST(Connections, EachAddressGetsItsShare)
{
    TestServer server([](Settings &s) { s.maxConnectionsPerAddress = 3; });
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.5"));
        // Without the blank line the request stays unfinished, which keeps the connection and its
        // place occupied.
        held.back()->send("GET /healthz HTTP/1.1\r\nHost: x\r\n");
    }
    // All three must be counted before the fourth connects, or it could take one of their places.
    std::this_thread::sleep_for(100ms);
    // Refused with its request read, body and all: the client hears why instead of finding the
    // connection reset under the body it is still sending.
    RawConnection fourth(server.port(), "127.0.0.5");
    const std::string body(60000, 'a');
    fourth.send("POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body);
    const Reply refused = fourth.receive(2s);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.errorCode(), "TOO_MANY_CONNECTIONS");
    EXPECT_EQ(refused.header("Retry-After"), "1");
    EXPECT_TRUE(fourth.closedWithin(2s));

    RawConnection other(server.port(), "127.0.0.6");
    other.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(other.receive(2s).status, 200) << "another address is not held up";

    // Destroying the RawConnection closes its socket. The pause lets the server notice, which
    // brings the address from three connections down to two.
    held.pop_back();
    std::this_thread::sleep_for(200ms);
    RawConnection again(server.port(), "127.0.0.5");
    again.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(again.receive(2s).status, 200) << "a closed connection gives its place back";
}

// Parallel sign-ins with the right password, each from its own address; returns the statuses.
std::vector<int> signInFlood(TestServer &server, int count, std::vector<std::string> *retryAfter = nullptr)
{
    // Both vectors get their full size before any thread starts, and each thread writes only its
    // own slot, so no lock is needed. They are read only after the joins.
    std::vector<int> statuses(static_cast<std::size_t>(count));
    std::vector<std::string> waits(statuses.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] {
            RawConnection connection(server.port(), sourceAddress(3, static_cast<int>(i)));
            const std::string body = json{{"usernameOrEmail", "demo"}, {"password", kDemoPassword}}.dump();
            connection.send("POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                            "Content-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
            // The long wait allows for sign-ins that queue behind the hashes of others.
            const Reply reply = connection.receive(30s);
            statuses[i] = reply.status;
            waits[i] = reply.header("Retry-After");
        });
    }
    for (std::thread &t : threads)
        t.join();
    if (retryAfter)
        *retryAfter = waits;
    return statuses;
}

TEST(SignIn, PasswordHashesRunOnABoundedNumberOfThreads)
{
    TestServer server([](Settings &s) {
        s.hashThreads = 2;
        s.passwordCost = {2, 16 << 20};
    });
    const std::string token = server.login()["token"];
    std::thread flood([&] {
        const std::vector<int> statuses = signInFlood(server, 12);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 12);
    });
    // A head start for the flood, so the resolve is timed while sign-ins are under way.
    std::this_thread::sleep_for(20ms);
    const auto started = SteadyClock::now();
    EXPECT_EQ(server.post("/api/pixiv/resolve", {{"input", "100003"}}, token).status, 200);
    EXPECT_LT(since(started), 1s) << "a resolve waited for the sign-ins";
    flood.join();
    // Exactly 2 says two things: the limit held, and hashes really ran side by side. The single
    // login above could only bring the peak to 1.
    EXPECT_EQ(server.service().accounts().hashing().peak(), 2);
}

TEST(SignIn, TooManyWaitingSignInsAreToldToComeBack)
{
    // With one hash thread and nobody allowed to wait, a sign-in that arrives during another's
    // hash has to be refused.
    TestServer server([](Settings &s) {
        s.hashThreads = 1;
        s.maxWaitingHashes = 0;
        s.passwordCost = {3, 32 << 20};
    });
    std::vector<std::string> retryAfter;
    const std::vector<int> statuses = signInFlood(server, 8, &retryAfter);
    // How many get through depends on timing, so the test asks for at least one success, at least
    // one refusal, and nothing but these two among the eight.
    EXPECT_GE(std::count(statuses.begin(), statuses.end(), 200), 1);
    const auto busy = std::find(statuses.begin(), statuses.end(), 503);
    // Has to stop the test: the next line uses the position of the 503 as an index.
    ASSERT_NE(busy, statuses.end());
    // Statuses and waits share their index, so this is the header of that same refused reply.
    EXPECT_EQ(retryAfter[static_cast<std::size_t>(busy - statuses.begin())], "1");
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200) +
                  std::count(statuses.begin(), statuses.end(), 503),
              8);
}

// Each test calls start() first with its own settings; until then server is null and the helpers
// cannot be used. The helpers compare what the service sends and stores with the shared catalogue.
class KeptOriginals : public ::testing::Test {
protected:
    void start(const std::function<void(Settings &)> &tweak)
    {
        server = std::make_unique<TestServer>(tweak);
        token = server->login()["token"];
    }
    // The id must be in the catalogue, as the result of find is dereferenced at once. A work
    // without pages makes at(0) throw.
    const CataloguePage &page(const std::string &id)
    {
        return server->service().catalogue().find(id)->pages.at(0);
    }
    // Only builds the path where a copy would lie, whether or not it exists. Directories in the
    // catalogue's file entry are dropped and replaced by the id.
    std::filesystem::path kept(const std::string &id)
    {
        return server->dataDir() / "originals" / id /
               std::filesystem::path(page(id).original.file).filename();
    }
    // Resolves with "keep" and downloads the first original; true when its bytes came back whole.
    bool keepAndDownload(const std::string &id)
    {
        // The resolve comes first because it carries the cache mode. The result says nothing about
        // a copy being kept, so callers check the disk themselves.
        const Reply resolved =
            server->post("/api/pixiv/resolve", {{"input", id}, {"cacheMode", "keep"}}, token);
        const Reply original = server->get("/api/pixiv/images/" + id + "/0/original", token);
        return resolved.status == 200 && original.status == 200 &&
               original.raw == readFile(sharedCatalogue() / page(id).original.file);
    }

    std::unique_ptr<TestServer> server;
    std::string token;
};

TEST_F(KeptOriginals, StayWithinTheirBudget)
{
    std::uint64_t budget = 0;
    start([&](Settings &s) {
        const Catalogue catalogue = Catalogue::load(sharedCatalogue());
        // Room for the first original and a single byte more, so the two that follow cannot fit
        // beside it.
        budget = catalogue.find("100002")->pages.at(0).original.bytes + 1;
        s.keptOriginalsMaxBytes = budget;
    });
    std::ostringstream log;
    // The log goes to std::cerr, which is pointed at a local buffer for a while. It must be put
    // back before that buffer is destroyed, hence only EXPECT and no ASSERT in between.
    std::streambuf *saved = std::cerr.rdbuf(log.rdbuf());
    EXPECT_TRUE(keepAndDownload("100002"));
    EXPECT_TRUE(keepAndDownload("100003"));
    EXPECT_TRUE(keepAndDownload("100005"));
    std::cerr.rdbuf(saved);
    EXPECT_TRUE(std::filesystem::exists(kept("100002")));
    EXPECT_FALSE(std::filesystem::exists(kept("100003")));
    EXPECT_FALSE(std::filesystem::exists(kept("100005")));
    EXPECT_LE(server->service().originals().keptBytes(), budget);
    EXPECT_NE(log.str().find("budget"), std::string::npos) << log.str();

    // Once kept copies go, there is room again.
    server->service().originals().purgeAll();
    EXPECT_EQ(server->service().originals().keptBytes(), 0u);
    // Relies on this original being small enough to fit the budget alone.
    EXPECT_TRUE(keepAndDownload("100003"));
    EXPECT_TRUE(std::filesystem::exists(kept("100003")));
}

TEST_F(KeptOriginals, BehindNginxKeptCopiesAreLeftToTheProxy)
{
    start([](Settings &s) { s.originalsRedirectPrefix = "/kept-originals/"; });
    ASSERT_EQ(server->post("/api/pixiv/resolve", {{"input", "100002"}, {"cacheMode", "keep"}}, token).status, 200);
    // The first answer makes the copy, then hands it over like the next, which the connection's
    // own thread answers.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Reply kept = server->get("/api/pixiv/images/100002/0/original", token);
        EXPECT_EQ(kept.status, 200);
        EXPECT_EQ(kept.raw, "");
        // The prefix replaces the originals directory; the rest is the id and file name that
        // kept() also uses.
        EXPECT_EQ(kept.header("X-Accel-Redirect"),
                  "/kept-originals/100002/" + std::filesystem::path(page("100002").original.file).filename().string());
        EXPECT_EQ(kept.header("Content-Type"), page("100002").original.contentType);
    }
    EXPECT_EQ(readFile(kept("100002")), readFile(sharedCatalogue() / page("100002").original.file));
    // Not kept: sent as before.
    ASSERT_EQ(server->post("/api/pixiv/resolve", {{"input", "100005"}, {"cacheMode", "none"}}, token).status, 200);
    const Reply passed = server->get("/api/pixiv/images/100005/0/original", token);
    EXPECT_EQ(passed.header("X-Accel-Redirect"), "");
    EXPECT_EQ(passed.raw, readFile(sharedCatalogue() / page("100005").original.file));
}

TEST_F(KeptOriginals, NothingIsKeptOnAFullDiskAndResolvesGoOn)
{
    // Demands 2^62 bytes of free space, more than a real disk offers, so the full disk needs no
    // filling.
    start([](Settings &s) { s.keepFreeBytes = std::uint64_t(1) << 62; });
    std::ostringstream log;
    std::streambuf *saved = std::cerr.rdbuf(log.rdbuf());
    EXPECT_TRUE(keepAndDownload("100002"));
    std::cerr.rdbuf(saved);
    EXPECT_FALSE(std::filesystem::exists(kept("100002")));
    EXPECT_NE(log.str().find("disk is almost full"), std::string::npos) << log.str();
}

TEST(CopyWholeFile, SaysWhatWentWrong)
{
    TempDir dir;
    const std::filesystem::path source = sharedCatalogue() / "catalogue.json";
    // An empty string means success; otherwise the text names the failing side and the system's
    // reason.
    EXPECT_EQ(copyWholeFile(source, dir.path() / "copy"), "");
    // Compared inside EXPECT_TRUE so that a mismatch does not print both files.
    EXPECT_TRUE(readFile(dir.path() / "copy") == readFile(source));
    // On Linux /dev/full can be opened, but writing to it fails with ENOSPC.
    EXPECT_EQ(copyWholeFile(source, "/dev/full"), "cannot write the copy: No space left on device");
    EXPECT_EQ(copyWholeFile(dir.path() / "missing", dir.path() / "copy2"),
              "cannot read the source: No such file or directory");
}

} // namespace
} // namespace velto::test
