// How requests are framed on the wire: whatever a request that is refused carries after its head is
// never read as a request of its own, and the requests a proxy could read differently from us are
// refused, not guessed at.
#include "test_server.h"

#include "http/engine.h"

#include <gtest/gtest.h>

namespace velto::test {
namespace {

using namespace std::chrono_literals;

// Answered 401 when it runs: the proof that bytes meant as a body were read as a request.
const std::string kSmuggled = "GET /api/auth/me HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kLength = "Content-Length: " + std::to_string(kSmuggled.size()) + "\r\n";
const std::string kWrongSignIn = R"({"usernameOrEmail":"demo","password":"wrong"})";

std::string chunkedSignIn()
{
    std::ostringstream out;
    out << std::hex << kWrongSignIn.size() << "\r\n" << kWrongSignIn << "\r\n0\r\n\r\n";
    return out.str();
}

struct Exchange {
    std::vector<int> statuses;
    bool closed = false;
};

// Sends `bytes` on a fresh connection and reads answers: `expected` of them when the connection is
// to stay open, otherwise until it closes.
Exchange exchange(int port, const std::string &bytes, std::size_t expected, bool staysOpen)
{
    RawConnection connection(port);
    Exchange result;
    if (!connection.connected())
        return result;
    connection.send(bytes);
    for (;;) {
        if (staysOpen && result.statuses.size() == expected)
            break;
        const Reply reply = connection.receive(5s);
        if (reply.status == 0)
            break;
        result.statuses.push_back(reply.status);
    }
    result.closed = connection.closedWithin(staysOpen ? 200ms : 5s);
    return result;
}

TEST(Framing, RefusedRequestsEndTheirConnectionAndAmbiguousFramingIsRefused)
{
    TestServer server;
    const std::string post = "POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<int> statuses;
        bool staysOpen;
    };
    const Case cases[] = {
        // A refused request with a body: the body is not a second request.
        {"unknown method", "PROPFIND /x HTTP/1.1\r\nHost: x\r\n" + kLength + "\r\n" + kSmuggled, {501}, false},
        {"lowercase method", "get /healthz HTTP/1.1\r\nHost: x\r\n" + kLength + "\r\n" + kSmuggled, {501}, false},
        {"HTTP/1.2", "GET /healthz HTTP/1.2\r\nHost: x\r\n" + kLength + "\r\n" + kSmuggled, {400}, false},
        {"HTTP/2.0", "GET /healthz HTTP/2.0\r\nHost: x\r\n" + kLength + "\r\n" + kSmuggled, {400}, false},
        {"target too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n" + kLength + "\r\n" + kSmuggled,
         {414}, false},
        {"header line too long", "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(40000, 'a') + "\r\n" +
                                     kLength + "\r\n" + kSmuggled,
         {431}, false},
        // Header lines another reader could take for a length or a coding.
        {"length line ending in a bare LF", post + "Content-Length: 38\n\r\n" + kSmuggled, {400}, false},
        {"space before the colon of a length", post + "Content-Length : 38\r\n\r\n" + kSmuggled, {400}, false},
        {"space before the colon of a coding", post + "Transfer-Encoding : chunked\r\n\r\n" + chunkedSignIn() + kSmuggled,
         {400}, false},
        {"folded header line", post + "X-Note: a\r\n Content-Length: 38\r\n\r\n" + kSmuggled, {400}, false},
        {"percent-encoded coding", post + "Transfer-Encoding: %63hunked\r\n\r\n" + chunkedSignIn() + kSmuggled,
         {400}, false},
        {"percent-encoded length", post + "Content-Length: %33%38\r\n\r\n" + kSmuggled, {400}, false},
        {"NUL inside a value", post + "Content-Length: 38" + std::string(1, '\0') + "\r\n\r\n" + kSmuggled, {400},
         false},
        {"no Host", "GET /healthz HTTP/1.1\r\n\r\n" + kSmuggled, {400}, false},
        {"two Hosts", "GET /healthz HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n" + kSmuggled, {400}, false},
        {"HTTP/1.0 in chunks ends after its answer",
         "POST /auth/login HTTP/1.0\r\nContent-Type: application/json\r\nConnection: keep-alive\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" +
             chunkedSignIn() + kSmuggled,
         {401}, false},
        // What must keep working.
        {"five requests at once, answered in order",
         "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\nGET /nothing HTTP/1.1\r\nHost: x\r\n\r\n" + kSmuggled +
             "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n" + kSmuggled,
         {200, 404, 401, 200, 401}, true},
        {"a chunked POST is handled once",
         post + "Transfer-Encoding: chunked\r\n\r\n" + chunkedSignIn() + "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n",
         {401, 200}, true},
        {"HTTP/1.0 without a Host", "GET /healthz HTTP/1.0\r\n\r\n", {200}, false},
        {"empty lines before requests", "\r\n\r\nGET /healthz HTTP/1.1\r\nHost: x\r\n\r\n\r\n" + kSmuggled, {200, 401},
         true},
        {"absolute-form target", "GET http://x/healthz HTTP/1.1\r\nHost: x\r\n\r\n", {200}, true},
        {"asterisk target", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", {400}, false},
    };
    for (const Case &c : cases) {
        const Exchange got = exchange(server.port(), c.bytes, c.statuses.size(), c.staysOpen);
        EXPECT_EQ(got.statuses, c.statuses) << c.name;
        EXPECT_EQ(got.closed, !c.staysOpen) << c.name;
    }
    EXPECT_EQ(server.get("/healthz").status, 200);
}

TEST(Framing, HeadAnswersAreFramed)
{
    TestServer server;
    RawConnection connection(server.port());
    connection.send("HEAD /healthz HTTP/1.1\r\nHost: x\r\n\r\nGET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    // The reader takes Content-Length bytes after the HEAD answer's head: they must be the GET's
    // answer, since HEAD tells the length without sending the body.
    const Reply head = connection.receive();
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.header("Content-Length"), "0");
    EXPECT_EQ(head.raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head.raw;
}

// The engine alone frames an answer: what a handler puts in a header cannot add a header line, and
// a length or connection header of the handler's own does not reach the wire beside the engine's.
TEST(Framing, HandlersCannotBreakTheHeadOfTheirAnswer)
{
    http::Router router;
    router.add("GET", "/a", [](const http::Request &, http::Response &res) {
        res.setHeader("X-Note", "a\r\nSet-Cookie: stolen=1");
        res.setHeader("X-Fine", "kept");
        res.setHeader("Bad Name", "x");
        res.setHeader("Content-Length", "999");
        res.setHeader("Connection", "close");
        res.setHeader("Server", "ours");
        res.setContent("hello", "text/plain");
    }, http::Work::Inline);
    http::HttpServer engine({}, {.io = 1, .local = 1, .upstream = 1}, router);
    engine.setDefaultHeader("Server", "default");
    engine.setDefaultHeader("X-Default", "d");
    const int port = engine.bindTo("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    std::thread running([&engine] { engine.run(); });

    RawConnection connection(port);
    connection.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const Reply first = connection.receive();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.raw, "hello");
    EXPECT_EQ(first.header("Content-Length"), "5");
    EXPECT_EQ(first.headers.count("Content-Length"), 1u);
    EXPECT_EQ(first.headers.count("Connection"), 0u);
    EXPECT_EQ(first.headers.count("Set-Cookie"), 0u);
    EXPECT_EQ(first.headers.count("X-Note"), 0u);
    EXPECT_EQ(first.header("X-Fine"), "kept");
    EXPECT_EQ(first.header("Server"), "ours");
    EXPECT_EQ(first.header("X-Default"), "d");
    EXPECT_EQ(first.header("Content-Type"), "text/plain");
    // The connection carried on, and an HTTP/1.0 client that asked to keep it is told it is kept.
    const Reply second = connection.receive();
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.header("Connection"), "keep-alive");
    EXPECT_FALSE(connection.closedWithin(std::chrono::milliseconds(100)));

    engine.shutdown();
    running.join();
}

} // namespace
} // namespace velto::test
