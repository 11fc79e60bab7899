// What a hostile or careless client must not be able to do: bodies past the limit in any framing,
// ranges that multiply or overrun an answer, forged access-log lines, and more password guesses
// than the sign-in limit allows.
#include "http/http_support.h"
#include "test_server.h"

#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace velto::test {
namespace {

using namespace std::chrono_literals;

// A sign-in body of exactly `size` bytes (a wrong password, so that a body that gets through is
// answered 401).
std::string signInBody(std::size_t size)
{
    std::string body = R"({"usernameOrEmail":"demo","password":"wrong","pad":""})";
    // The padding goes in two bytes before the end, inside the empty pad string and ahead of its
    // closing quote and brace. The bare JSON is 54 bytes, so a size of 100 adds 46 letters. A size
    // below 54 would wrap the unsigned subtraction and ask for an impossible string.
    body.insert(body.size() - 2, std::string(size - body.size(), 'a'));
    return body;
}

// Frames a body for Transfer-Encoding: chunked. chunkSize must not be zero, or the loop would
// never advance.
std::string chunked(const std::string &body, std::size_t chunkSize)
{
    std::ostringstream out;
    for (std::size_t at = 0; at < body.size(); at += chunkSize) {
        // substr clips the last piece: 4096 bytes in chunks of 1000 become four chunks headed 3e8
        // and one of 96 bytes headed 60, sizes being hexadecimal.
        const std::string part = body.substr(at, chunkSize);
        out << std::hex << part.size() << "\r\n" << part << "\r\n";
    }
    out << "0\r\n\r\n";
    return out.str();
}

// A 401 shows that the body was read whole and its password checked, 413 that it was too large,
// and 400 that its framing was refused.
TEST(Limits, BodiesPastTheLimitAreRefusedWhateverTheirFraming)
{
    constexpr std::size_t kLimit = 4096;
    TestServer server([](Settings &s) { s.maxBodyBytes = kLimit; });
    struct Case {
        const char *name;
        std::string head; // request line and framing headers
        std::string body;
        int status;
    };
    const std::string post = "POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
    // The limit counts the body's own bytes, not the chunk headers around them: 4096 bytes in
    // chunks of 1000 take more than 4096 on the wire and still pass. The size of 21 f digits needs
    // 84 bits, so it must not wrap round to a small number. In the extensions case, 64 is
    // hexadecimal for the 100 bytes that follow.
    const Case cases[] = {
        {"chunked, within the limit", post + "Transfer-Encoding: chunked\r\n",
         chunked(signInBody(kLimit), 1000), 401},
        {"chunked, one byte over", post + "Transfer-Encoding: chunked\r\n",
         chunked(signInBody(kLimit + 1), 1000), 413},
        {"chunked, one large chunk", post + "Transfer-Encoding: chunked\r\n",
         chunked(signInBody(256 * 1024), 256 * 1024), 413},
        {"chunk size beyond any number", post + "Transfer-Encoding: chunked\r\n",
         "fffffffffffffffffffff\r\nabc\r\n0\r\n\r\n", 413},
        {"chunk size that is not a number", post + "Transfer-Encoding: chunked\r\n", "zz\r\nabc\r\n0\r\n\r\n",
         400},
        {"extensions and trailers", post + "Transfer-Encoding: chunked\r\n",
         "64;name=value\r\n" + signInBody(100) + "\r\n0\r\nX-Trailer: 1\r\n\r\n", 401},
        {"chunk longer than its size", post + "Transfer-Encoding: chunked\r\n",
         "5\r\n" + signInBody(100) + "\r\n0\r\n\r\n", 400},
        {"another transfer coding", post + "Transfer-Encoding: gzip, chunked\r\n", chunked(signInBody(100), 50),
         400},
        {"length, within the limit", post + "Content-Length: " + std::to_string(kLimit) + "\r\n",
         signInBody(kLimit), 401},
        {"length, over the limit", post + "Content-Length: " + std::to_string(kLimit + 1) + "\r\n",
         signInBody(kLimit + 1), 413},
        {"length and chunked at once", post + "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n",
         chunked(signInBody(100), 50), 400},
    };
    for (const Case &c : cases) {
        // Each case has its own connection, so that bytes left unread by a refusal cannot run into
        // the next case.
        RawConnection connection(server.port());
        ASSERT_TRUE(connection.connected());
        // The head already ends its last header line, so this one extra line break is the empty
        // line that closes the head.
        connection.send(c.head + "\r\n" + c.body);
        const Reply reply = connection.receive();
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.raw;
        if (c.status == 413)
            EXPECT_EQ(reply.errorCode(), "PAYLOAD_TOO_LARGE") << c.name;
    }
    EXPECT_EQ(server.get("/healthz").status, 200);
}

TEST(Limits, ABodyWithoutFramingIsEmpty)
{
    // Without a length or chunks there is no body: the service must not read until the client
    // closes, however much it sends.
    TestServer server;
    RawConnection connection(server.port());
    connection.send("POST /auth/login HTTP/1.1\r\nHost: x\r\n\r\n" + std::string(100000, 'a'));
    // The client keeps its side open, so a service that read until the close would give no answer
    // within these three seconds.
    const Reply reply = connection.receive(3s);
    EXPECT_EQ(reply.status, 400) << reply.raw;
    EXPECT_EQ(reply.errorCode(), "INVALID_JSON");
}

TEST(Limits, BodiesNestedTooDeeplyAreRefused)
{
    // Nested within the body limit, as deep as a tree should never be built.
    TestServer server;
    struct Case {
        const char *name;
        std::size_t depth;
        int status;
    };
    // The depth includes the outer object, so 60 means 59 arrays inside it. That body parses and
    // fails only afterwards, with 422, because the name is an array and not a string; the deeper
    // ones are refused as JSON.
    const Case cases[] = {
        {"a sane depth", 60, 422}, {"past the depth limit", 65, 400}, {"30,000 deep", 30000, 400}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = R"({"usernameOrEmail":)" + std::string(c.depth - 1, '[') +
                                 std::string(c.depth - 1, ']') + R"(,"password":"x"})";
        const Reply reply = server.postRaw("/auth/login", body, "application/json");
        EXPECT_EQ(reply.status, c.status) << reply.raw;
        EXPECT_EQ(reply.errorCode(), c.status == 400 ? "INVALID_JSON" : "INVALID_FIELD");
    }
}

// Each test gets its own server and a signed-in token, which the image requests carry.
class Ranges : public ::testing::Test {
protected:
    void SetUp() override { token = server.login()["token"]; }
    TestServer server;
    std::string token;
};

TEST_F(Ranges, OneRangeAtMostAndUnsatisfiableOnesAnswer416)
{
    const std::string url = "/api/pixiv/images/100002/0/original";
    // The expected bytes come straight from the catalogue's file, so the answers are checked
    // against the source and not against another answer of the service.
    const std::string bytes =
        readFile(sharedCatalogue() / server.service().catalogue().find("100002")->pages.at(0).original.file);
    const std::size_t size = bytes.size();
    const std::string total = "/" + std::to_string(size);
    struct Case {
        std::string range;
        int status;
        std::string contentRange; // "" when there must be none
        std::string body;         // for 200 and 206
    };
    // An end past the picture, even one too big for 64 bits, is cut to the last byte, and a suffix
    // longer than the picture gives all of it, still as 206. A start at or past the size, or a
    // suffix of zero bytes, selects nothing and gets 416. A range that runs backwards, such as
    // 9-5, is ignored like an unknown unit.
    const Case cases[] = {
        {"bytes=0-9", 206, "bytes 0-9" + total, bytes.substr(0, 10)},
        {"bytes=10-", 206, "bytes 10-" + std::to_string(size - 1) + total, bytes.substr(10)},
        {"bytes=-5", 206, "bytes " + std::to_string(size - 5) + "-" + std::to_string(size - 1) + total,
         bytes.substr(size - 5)},
        {"bytes=5-99999999999999999999", 206, "bytes 5-" + std::to_string(size - 1) + total, bytes.substr(5)},
        {"bytes=-99999999", 206, "bytes 0-" + std::to_string(size - 1) + total, bytes},
        {"bytes=" + std::to_string(size) + "-", 416, "bytes */" + std::to_string(size), ""},
        {"bytes=" + std::to_string(size + 10) + "-" + std::to_string(size + 20), 416,
         "bytes */" + std::to_string(size), ""},
        {"bytes=-0", 416, "bytes */" + std::to_string(size), ""},
        // Several ranges: the whole picture once, never a multiple of it.
        {"bytes=0-,0-,0-,0-,0-,0-,0-,0-", 200, "", bytes},
        {"bytes=0-1,5-9", 200, "", bytes},
        // Not a byte range this service knows: ignored.
        {"items=0-5", 200, "", bytes},
        {"bytes=9-5", 200, "", bytes},
    };
    for (const Case &c : cases) {
        const Reply reply = server.get(url, token, {{"Range", c.range}});
        EXPECT_EQ(reply.status, c.status) << c.range;
        EXPECT_EQ(reply.header("Content-Range"), c.contentRange) << c.range;
        // The bodies are compared inside EXPECT_TRUE so that a mismatch reports a byte count
        // instead of printing two whole pictures.
        if (c.status == 416)
            EXPECT_EQ(reply.errorCode(), "RANGE_NOT_SATISFIABLE") << c.range;
        else
            EXPECT_TRUE(reply.raw == c.body) << c.range << ": " << reply.raw.size() << " bytes";
    }
}

TEST(AccessLog, ControlCharactersInThePathAreEscaped)
{
    TestServer server([](Settings &s) { s.accessLog = true; });
    RawConnection connection(server.port());
    // Once decoded, the path holds a line feed followed by text shaped like a log entry, then a
    // carriage return and an escape character.
    connection.send("GET /x%0A127.0.0.1%20GET%20/forged%20200%0D%1B[31m HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(connection.receive().status, 404);
    ASSERT_EQ(server.get("/healthz").status, 200);

    std::vector<std::string> lines;
    std::istringstream log(server.output());
    // Only lines that open with the client's address count as entries. A line feed written raw
    // would start a line with that address too, making three entries instead of two.
    for (std::string line; std::getline(log, line);) {
        if (line.rfind("127.0.0.1 ", 0) == 0)
            lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u) << server.output();
    EXPECT_EQ(lines[0], "127.0.0.1 GET /x\\x0a127.0.0.1 GET /forged 200\\x0d\\x1b[31m 404");
    EXPECT_EQ(lines[1], "127.0.0.1 GET /healthz 200");
}

TEST(SignInLimit, CountsPerAccountWhicheverWayItIsNamed)
{
    // The limit equals the number of spellings. Were each spelling counted apart, every one would
    // have a single failure and the second loop would not be refused.
    TestServer server([](Settings &s) { s.loginLimits.maxFailuresPerAccount = 4; });
    const char *spellings[] = {"demo", "demo@veltopid.invalid", "DEMO", "Demo@Veltopid.Invalid"};
    for (const char *name : spellings)
        EXPECT_EQ(server.post("/auth/login", {{"usernameOrEmail", name}, {"password", "wrong"}}).status, 401)
            << name;
    // The password is right this time: once the account has reached its limit, even a correct
    // sign-in gets 429.
    for (const char *name : spellings)
        EXPECT_EQ(server.post("/auth/login", {{"usernameOrEmail", name}, {"password", kDemoPassword}}).status,
                  429)
            << name;
}

TEST(SignInLimit, ParallelGuessesGetNoMoreChecksThanTheLimit)
{
    TestServer server([](Settings &s) {
        s.loginLimits.maxFailuresPerAccount = 5;
        // All forty connections come from one address and each must get an answer, so the cap on
        // connections per address must not come into play.
        s.maxConnectionsPerAddress = 0;
        // Slow enough for the guesses to overlap, so that checking and counting apart would show.
        s.passwordCost = {2, 16 << 20};
    });
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<int> statuses(40);
    std::vector<std::thread> guesses;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        guesses.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", server.port());
            client.set_read_timeout(30);
            const auto res =
                client.Post("/auth/login", json{{"usernameOrEmail", "demo"}, {"password", "wrong"}}.dump(),
                            "application/json");
            // Zero stands for a request that got no answer, which neither count below would
            // include.
            statuses[i] = res ? res->status : 0;
        });
    }
    for (std::thread &t : guesses)
        t.join();
    // Five checked and 35 refused add up to all 40, so a dropped request or any other status fails
    // the test as surely as a sixth check.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 5);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 35);
}

} // namespace
} // namespace velto::test

// Answers written as text must read back exactly as the tree they stand for would have.
TEST(JsonText, StringsAreWrittenAsDumpWritesThem)
{
    // An array and not a pointer, so that sizeof covers the text beyond the embedded NUL; a string
    // built from the pointer alone would stop after "nul ". The one subtracted below is the
    // literal's own terminator.
    static constexpr char kControl[] = "nul \0 bell \a esc \x1b del \x7f";
    const std::string cases[] = {"",
                                 "plain /api/pixiv/images/1/0/original",
                                 "quote \" and backslash \\ and slash /",
                                 std::string(kControl, sizeof kControl - 1),
                                 "\b\f\n\r\t",
                                 "中文 · タイトル ✓"};
    for (const std::string &text : cases) {
        std::string written;
        velto::http::appendJsonString(written, text);
        // Byte equality with dump() pins the choice of escapes as well, while the parse below
        // shows that the text itself survives.
        EXPECT_EQ(written, nlohmann::json(text).dump());
        EXPECT_EQ(nlohmann::json::parse(written).get<std::string>(), text);
    }
}
