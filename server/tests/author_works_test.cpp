// An author's works and their covers: from the demo catalogue, and from a fake Pixiv that answers
// with many works, or with hostile answers.
#include "fake_pixiv.h"
#include "test_server.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace velto::test {
namespace {

using namespace std::chrono_literals;

// Keeps the order of the answer, so comparing the result checks sorting and slicing as well as
// content. A pixivId that is not a string makes the conversion throw and fails the test.
std::vector<std::string> idsOf(const json &works)
{
    std::vector<std::string> ids;
    for (const json &work : works)
        ids.push_back(work["pixivId"]);
    return ids;
}

// GoogleTest builds a new fixture for each TEST_F, so each test gets its own server and a token
// issued by that server.
class CatalogueAuthors : public ::testing::Test {
protected:
    void SetUp() override { token = server.login()["token"]; }

    TestServer server;
    std::string token;
};

TEST_F(CatalogueAuthors, ListsAnAuthorsWorksNewestFirstWithCovers)
{
    const Reply reply = server.get("/api/pixiv/users/9000005/works", token);
    ASSERT_EQ(reply.status, 200) << reply.raw;
    const json &data = reply.body["data"];
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the macro's arguments at their commas. Comparing whole objects also catches a
    // field too many.
    EXPECT_EQ(data["author"], (json{{"id", "9000005"}, {"name", "ぴくせる堂"}}));
    EXPECT_EQ(data["total"], 3);
    EXPECT_EQ(data["offset"], 0);
    // Newest first means descending IDs; 100005 comes last although the three are not consecutive.
    ASSERT_EQ(idsOf(data["works"]), (std::vector<std::string>{"100013", "100012", "100005"}));
    EXPECT_EQ(data["works"][0], (json{{"pixivId", "100013"},
                                      {"title", "灯台の町 (うごイラ)"},
                                      {"pageCount", 1},
                                      {"type", "ugoira"},
                                      {"coverUrl", "/api/pixiv/covers/100013"}}));
    EXPECT_EQ(data["works"][1]["pageCount"], 2);
    EXPECT_EQ(data["works"][1]["type"], "illust");

    // A cover is the first page's preview.
    const Reply cover = server.get("/api/pixiv/covers/100012", token);
    ASSERT_EQ(cover.status, 200);
    const CataloguePage &first = server.service().catalogue().find("100012")->pages.front();
    // Compares with the file on disk byte for byte, so the cover must be passed on unchanged.
    EXPECT_EQ(cover.raw, readFile(sharedCatalogue() / first.preview.file));
    EXPECT_EQ(cover.header("Content-Type"), "image/jpeg");
    // Sending the ETag back shows that a client can revalidate a cover without downloading it
    // again.
    EXPECT_EQ(server.get("/api/pixiv/covers/100012", token, {{"If-None-Match", cover.header("ETag")}}).status,
              304);
}

// Both routes need a signed-in user. An unknown author and an unknown cover answer different
// codes, so the client can tell which of the two is missing.
TEST_F(CatalogueAuthors, UnknownAuthorsWorksAndStrangersAreRefused)
{
    const Reply unknown = server.get("/api/pixiv/users/1234/works", token);
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.errorCode(), "USER_NOT_FOUND");
    EXPECT_EQ(unknown.message(), "作者不存在或没有作品");
    EXPECT_EQ(server.get("/api/pixiv/covers/999999", token).errorCode(), "IMAGE_NOT_FOUND");
    for (const char *path : {"/api/pixiv/users/9000005/works", "/api/pixiv/covers/100012"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(server.get(path).status, 401);
    }
    EXPECT_EQ(server.get("/api/pixiv/users/1234567890123/works", token).status, 404) << "13 digits";
}

// offset may run from 0 to 1000000 and limit from 1 to 96; anything else is refused with 422
// rather than clamped. An offset at or past the end is valid and gives an empty list.
TEST_F(CatalogueAuthors, OffsetAndLimitAreChecked)
{
    struct Case {
        const char *query;
        int status;
        std::vector<std::string> ids;
    };
    // Rows sit on both sides of each limit. The 20-digit offset would overflow a 64-bit integer,
    // and %20 decodes to a leading space, which lenient number parsers would skip, as they would
    // the plus sign.
    const Case cases[] = {
        {"", 200, {"100013", "100012", "100005"}},
        {"?limit=1", 200, {"100013"}},
        {"?offset=1&limit=1", 200, {"100012"}},
        {"?offset=2&limit=96", 200, {"100005"}},
        {"?offset=3", 200, {}},
        {"?offset=1000000", 200, {}},
        {"?offset=-1", 422, {}},
        {"?offset=1.5", 422, {}},
        {"?offset=", 422, {}},
        {"?offset=1000001", 422, {}},
        {"?offset=99999999999999999999", 422, {}},
        {"?limit=0", 422, {}},
        {"?limit=97", 422, {}},
        {"?limit=abc", 422, {}},
        {"?limit=+5", 422, {}},
        {"?limit=%205", 422, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        const Reply reply = server.get(std::string("/api/pixiv/users/9000005/works") + c.query, token);
        ASSERT_EQ(reply.status, c.status) << reply.raw;
        if (c.status == 200) {
            EXPECT_EQ(idsOf(reply.body["data"]["works"]), c.ids);
            // total counts all of the author's works, not the slice, so it stays 3 even when the
            // list is empty.
            EXPECT_EQ(reply.body["data"]["total"], 3);
        } else {
            EXPECT_EQ(reply.errorCode(), "INVALID_INPUT");
            EXPECT_FALSE(reply.message().empty());
        }
    }
}

// Runs the server against a fake Pixiv over HTTP, so tests can set what Pixiv answers and then
// look at what it was asked.
class PixivAuthors : public ::testing::Test {
protected:
    void SetUp() override { token = server->login()["token"]; }

    // query is appended as it is and must bring its own question mark.
    Reply works(const std::string &userId, const std::string &query = "")
    {
        return server->get("/api/pixiv/users/" + userId + "/works" + query, token);
    }

    // Must be declared before server: the settings callback reads fake.url() while server is being
    // built. Members are destroyed in reverse order, so the server also goes before the fake it
    // talks to.
    FakePixiv fake;
    std::unique_ptr<TestServer> server = std::make_unique<TestServer>([this](Settings &settings) {
        settings.sourcePixiv = true;
        // Pages and images both point at the fake, so no test reaches the real site.
        settings.upstream.webBase = fake.url();
        settings.upstream.imageBase = fake.url();
        // A short interval and timeout keep the tests quick.
        settings.upstream.interval = 5ms;
        settings.upstream.totalTimeout = 2000ms;
    });
    std::string token;
};

// Follows one list through its steps: a single request for all IDs, sorting, then detail requests
// of at most 48 IDs each, and covers that reuse the thumbnails those details gave.
TEST_F(PixivAuthors, DetailsAreAskedForTheSliceOnlyInBatches)
{
    std::vector<std::string> ids;
    for (int i = 1; i <= 60; ++i)
        ids.push_back(std::to_string(6000000 + i));
    // The list now starts at 6000018 and wraps round after 6000060, so the descending order
    // checked below has to come from the server's own sorting.
    std::rotate(ids.begin(), ids.begin() + 17, ids.end()); // Pixiv's order is no order
    fake.addWork("6000060", 3, 1);
    fake.addWork("6000059", 1, 2);
    fake.addAuthor("77", "Alice", ids);

    const Reply first = works("77", "?offset=0&limit=60");
    ASSERT_EQ(first.status, 200) << first.raw;
    const json &data = first.body["data"];
    EXPECT_EQ(data["author"], (json{{"id", "77"}, {"name", "Alice"}}));
    EXPECT_EQ(data["total"], 60);
    ASSERT_EQ(data["works"].size(), 60u);
    EXPECT_EQ(data["works"][0], (json{{"pixivId", "6000060"},
                                      {"title", "作品 6000060"},
                                      {"pageCount", 3},
                                      {"type", "manga"},
                                      {"coverUrl", "/api/pixiv/covers/6000060"}}));
    EXPECT_EQ(data["works"][1]["type"], "ugoira");
    EXPECT_EQ(data["works"][59]["pixivId"], "6000001");
    EXPECT_EQ(fake.countOf("/ajax/user/77/profile/all"), 1u);

    // Collects the IDs of each detail request. The ids[] key is repeated once per work, hence the
    // loop over the parameters instead of a single lookup.
    std::vector<std::vector<std::string>> asked;
    for (const Seen &request : fake.seen())
        if (request.path == "/ajax/user/77/profile/illusts") {
            std::vector<std::string> batch;
            for (const auto &[key, value] : request.params)
                if (key == "ids[]")
                    batch.push_back(value);
            EXPECT_EQ(request.params.find("work_category")->second, "illustManga");
            asked.push_back(batch);
        }
    // 60 works make one full batch of 48 and a rest of 12, and the batches follow the sorted order
    // from newest to oldest.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].size(), 48u);
    EXPECT_EQ(asked[0].front(), "6000060");
    EXPECT_EQ(asked[1].size(), 12u);
    EXPECT_EQ(asked[1].back(), "6000001");

    // Within the cache's time nothing is asked again.
    const Reply slice = works("77", "?offset=40&limit=5");
    ASSERT_EQ(slice.status, 200);
    // Index 0 is 6000060, so index 40 is 6000020 and five works end at 6000016.
    EXPECT_EQ(idsOf(slice.body["data"]["works"]),
              (std::vector<std::string>{"6000020", "6000019", "6000018", "6000017", "6000016"}));
    // Still one request for the IDs and two for details, as before the second call.
    EXPECT_EQ(fake.countOf("/ajax/user/"), 3u);

    // The cover is the thumbnail the list gave, fetched from the image host with its referer.
    const Reply cover = server->get("/api/pixiv/covers/6000033", token);
    ASSERT_EQ(cover.status, 200) << cover.raw;
    EXPECT_EQ(cover.raw, FakePixiv::thumbnailBytes("6000033"));
    EXPECT_EQ(cover.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(fake.countOf("/c/250x250_80_a2/"), 1u);
    // The download passes through the incoming directory; a file left there would pile up with
    // each cover fetched.
    EXPECT_TRUE(std::filesystem::is_empty(server->dataDir() / "incoming")) << "nothing left behind";

    // What a list showed with one cookie is not the address of a cover for another.
    ASSERT_EQ(server->put("/api/pixiv/cookie", {{"cookie", "PHPSESSID=77_another_session"}}, token).status, 200);
    // The new cookie has no thumbnail on record for this work, and the fallback to the first
    // preview finds nothing either, since the work was only listed for the author and never added
    // with addWork.
    EXPECT_EQ(server->get("/api/pixiv/covers/6000033", token).errorCode(), "IMAGE_NOT_FOUND");
}

// A slice deep in the list must not pay for the works before it: 20 IDs are asked for, starting at
// 7000060 minus 40, which is 7000020.
TEST_F(PixivAuthors, AnotherSliceAsksForItsOwnWorks)
{
    std::vector<std::string> ids;
    for (int i = 1; i <= 60; ++i)
        ids.push_back(std::to_string(7000000 + i));
    fake.addAuthor("78", "Bob", ids);
    const Reply reply = works("78", "?offset=40&limit=20");
    ASSERT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(reply.body["data"]["offset"], 40);
    EXPECT_EQ(reply.body["data"]["works"].size(), 20u);
    const std::vector<Seen> seen = fake.seen();
    const auto details = std::find_if(
        seen.begin(), seen.end(), [](const Seen &s) { return s.path == "/ajax/user/78/profile/illusts"; });
    ASSERT_NE(details, seen.end());
    EXPECT_EQ(details->params.count("ids[]"), 20u);
    EXPECT_EQ(details->params.find("ids[]")->second, "7000020");
}

// With no list shown beforehand there is no thumbnail to reuse, so the cover comes from page 0 of
// the work itself. An ID the fake does not know ends in IMAGE_NOT_FOUND.
TEST_F(PixivAuthors, ACoverOfAWorkNotListedIsItsFirstPreview)
{
    fake.addWork("6100001", 2);
    const Reply cover = server->get("/api/pixiv/covers/6100001", token);
    ASSERT_EQ(cover.status, 200) << cover.raw;
    EXPECT_EQ(cover.raw, FakePixiv::pictureBytes("6100001", 0, false));
    EXPECT_EQ(server->get("/api/pixiv/covers/6100002", token).errorCode(), "IMAGE_NOT_FOUND");
}

// Separates two outcomes: an answer that is well formed but names no works is the author's
// absence, 404, while one with the wrong shape is the upstream's failure, 502. Neither may crash
// the server or pass through as a success.
TEST_F(PixivAuthors, HostileAnswersAreRefusedClearly)
{
    const auto answer = [](int status, std::string body) {
        // Captures by value, because the handler runs long after answer has returned.
        return [status, body](const httplib::Request &, httplib::Response &res) {
            res.status = status;
            res.set_content(body, "application/json");
        };
    };
    // Builds an object with 20000 keys from 100000000 to 100019999; the comma is put before each
    // key except the first.
    std::string many = R"({"error":false,"body":{"illusts":{)";
    for (int i = 0; i < 20000; ++i)
        many += (i ? ",\"" : "\"") + std::to_string(100000000 + i) + "\":null";
    many += R"(},"manga":[]}})";
    struct Case {
        const char *name;
        FakePixiv::Handler all;
        FakePixiv::Handler details;
        int status;
        const char *code;
    };
    // An empty details handler means that the case should end at the ID list. Keys such as "abc",
    // "0012" and the empty string are skipped as no IDs, so a list of nothing else counts as no
    // works. Details that carry another userId are refused, or works would appear under the wrong
    // author.
    const Case cases[] = {
        {"no works",
         answer(200, R"({"error":false,"body":{"illusts":[],"manga":[]}})"),
         {},
         404,
         "USER_NOT_FOUND"},
        {"unknown user", answer(404, R"({"error":true,"body":[]})"), {}, 404, "USER_NOT_FOUND"},
        {"error answer", answer(200, R"({"error":true,"message":"x","body":[]})"), {}, 404, "USER_NOT_FOUND"},
        {"not JSON", answer(200, "<html>"), {}, 502, "PIXIV_BAD_RESPONSE"},
        {"body an array", answer(200, R"({"error":false,"body":[1,2]})"), {}, 502, "PIXIV_BAD_RESPONSE"},
        {"illusts a string",
         answer(200, R"({"error":false,"body":{"illusts":"1,2","manga":[]}})"),
         {},
         502,
         "PIXIV_BAD_RESPONSE"},
        {"manga a list of IDs",
         answer(200, R"({"error":false,"body":{"illusts":[],"manga":[5,6]}})"),
         {},
         502,
         "PIXIV_BAD_RESPONSE"},
        {"nested deeply",
         answer(200, std::string(100000, '[') + std::string(100000, ']')),
         {},
         502,
         "PIXIV_BAD_RESPONSE"},
        {"only odd keys",
         answer(200, R"({"error":false,"body":{"illusts":{"abc":null,"0012":null,"":1}}})"),
         {},
         404,
         "USER_NOT_FOUND"},
        {"details of the wrong type", answer(200, R"({"error":false,"body":{"illusts":{"501":null}}})"),
         answer(200, R"({"error":false,"body":{"works":{"501":{"id":"501","title":[7]}}}})"), 502,
         "PIXIV_BAD_RESPONSE"},
        {"details of another author", answer(200, R"({"error":false,"body":{"illusts":{"502":null}}})"),
         answer(200, R"({"error":false,"body":{"works":{"502":{"id":"502","userId":"1"}}}})"), 502,
         "PIXIV_BAD_RESPONSE"},
        {"details a string", answer(200, R"({"error":false,"body":{"illusts":{"503":null}}})"),
         answer(200, R"({"error":false,"body":{"works":"none"}})"), 502, "PIXIV_BAD_RESPONSE"},
        {"huge list", answer(200, many), answer(200, R"({"error":false,"body":{"works":[]}})"), 200, ""},
    };
    int user = 900;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh author for each case, 901 onwards, so neither a cached list nor a handler from
        // an earlier case can answer for this one.
        const std::string id = std::to_string(++user);
        fake.on("/ajax/user/" + id + "/profile/all", c.all);
        if (c.details)
            fake.on("/ajax/user/" + id + "/profile/illusts", c.details);
        const Reply reply = works(id);
        ASSERT_EQ(reply.status, c.status) << reply.raw;
        if (c.status != 200) {
            EXPECT_EQ(reply.errorCode(), c.code);
            EXPECT_FALSE(reply.message().empty());
        } else {
            // At most ten thousand, the newest of them.
            EXPECT_EQ(reply.body["data"]["total"], 10000);
            EXPECT_TRUE(reply.body["data"]["works"].empty()) << "none of them has details";
            const std::vector<Seen> seen = fake.seen();
            const auto details = std::find_if(seen.begin(), seen.end(), [&](const Seen &s) {
                return s.path == "/ajax/user/" + id + "/profile/illusts";
            });
            ASSERT_NE(details, seen.end());
            EXPECT_EQ(details->params.count("ids[]"), 48u);
            // The highest ID made above, which shows that the cut drops the oldest works and that
            // sorting comes before it.
            EXPECT_EQ(details->params.find("ids[]")->second, "100019999");
        }
    }
    // The same server took all the cases in turn and must still be answering.
    EXPECT_EQ(server->get("/healthz").status, 200);
}

} // namespace
} // namespace velto::test
