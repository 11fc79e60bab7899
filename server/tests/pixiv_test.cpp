// Resolving, pictures and originals with their cache modes, history, the Pixiv cookie, adverts and
// the configuration document.
#include "pixiv/demo_catalogue.h"
#include "storage/history.h"
#include "test_server.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sqlite3.h>

namespace velto::test {
namespace {

using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so the server, its data folder and its clock
// start fresh. The `server` member exists before `SetUp` runs, which is what lets `SetUp` log in
// through it. Changes such as a moved clock or a kept original therefore stay inside one test.
class Pixiv : public ::testing::Test {
protected:
    void SetUp() override { token = server.login()["token"]; }

    // Sends whatever `token` holds at the time of the call, so a test that logs in again only has
    // to reassign the member.
    Reply resolve(const std::string &input, const std::string &mode = "temporary")
    {
        return server.post("/api/pixiv/resolve", {{"input", input}, {"cacheMode", mode}}, token);
    }

    // Looks the page up in the running service's own catalogue and joins the file name to the
    // shared catalogue folder. The id must exist, since the result of `find` is dereferenced
    // directly; a page outside the list makes `at` throw.
    std::filesystem::path catalogueFile(const std::string &id, int page, bool original)
    {
        const CataloguePage &p =
            server.service().catalogue().find(id)->pages.at(static_cast<std::size_t>(page));
        return sharedCatalogue() / (original ? p.original.file : p.preview.file);
    }

    // Only computes where a kept original would lie: `originals/<id>/` in the data folder, under
    // the same file name as the source. Callers test for existence themselves, before and after a
    // download or a sweep.
    std::filesystem::path keptCopy(const std::string &id, int page)
    {
        return server.dataDir() / "originals" / id / catalogueFile(id, page, true).filename();
    }

    TestServer server;
    // Replaced by a new login in the cache mode test once the clock has moved; the helpers read it
    // anew at each call.
    std::string token;
};

TEST_F(Pixiv, ResolveAnswersTheArtworkRecord)
{
    const Reply reply = resolve("100001");
    ASSERT_EQ(reply.status, 200) << reply.raw;
    const json &artwork = reply.body["data"];
    EXPECT_EQ(artwork["pixivId"], "100001");
    EXPECT_EQ(artwork["title"], "夏の終わりの空");
    EXPECT_EQ(artwork["author"]["name"], "ミナト");
    // Whole objects are compared, here and for the tag below, so an extra member would fail the
    // test just as a missing one would.
    EXPECT_EQ(artwork["tags"][0], (json{{"name", "オリジナル"}, {"translation", "原创"}}));
    EXPECT_EQ(artwork["tags"][2], (json{{"name", "夏"}})) << "a tag without translation has no member for it";
    ASSERT_EQ(artwork["pages"].size(), 1u);
    const json &page = artwork["pages"][0];
    EXPECT_EQ(page["pageIndex"], 0);
    EXPECT_EQ(page["width"], 1200);
    EXPECT_EQ(page["height"], 1800);
    EXPECT_EQ(page["previewUrl"], "/api/pixiv/images/100001/0/preview");
    EXPECT_EQ(page["downloadUrl"], "/api/pixiv/images/100001/0/original");

    // A full artwork address with a language segment leads to the same kind of record as a bare
    // number. This work has 30 pages, so index 29 is the last one and shows that numbering starts
    // at 0 and carries through to the addresses.
    const Reply manga = resolve("https://www.pixiv.net/en/artworks/100003");
    ASSERT_EQ(manga.status, 200);
    ASSERT_EQ(manga.body["data"]["pages"].size(), 30u);
    EXPECT_EQ(manga.body["data"]["pages"][29]["pageIndex"], 29);
    EXPECT_EQ(manga.body["data"]["pages"][29]["downloadUrl"], "/api/pixiv/images/100003/29/original");
}

TEST_F(Pixiv, ResolveRefusals)
{
    struct Case {
        json body;
        int status;
        const char *code;
    };
    // Well-formed input for an unknown work gives 404, while input that cannot be used gives 422.
    // Three blanks count as a missing field, not as bad input, and the JSON number 100001 is
    // refused although the string "100001" resolves.
    const Case cases[] = {
        {{{"input", "999999"}}, 404, "ARTWORK_NOT_FOUND"},
        {{{"input", "https://www.pixiv.net/artworks/999999"}}, 404, "ARTWORK_NOT_FOUND"},
        {{{"input", "not an artwork"}}, 422, "INVALID_INPUT"},
        {{{"input", "   "}}, 422, "MISSING_FIELD"},
        {{{"input", 100001}}, 422, "INVALID_FIELD"},
        {{{"input", "100001"}, {"cacheMode", "forever"}}, 422, "INVALID_CACHE_MODE"},
    };
    for (const Case &c : cases) {
        const Reply reply = server.post("/api/pixiv/resolve", c.body, token);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.errorCode(), c.code) << c.body;
    }
    EXPECT_EQ(server.post("/api/pixiv/resolve", {{"input", "999999"}}, token).message(),
              "作品不存在或已被删除");
    // The same input resolves with a token, so the 401 here can only come from the missing one.
    EXPECT_EQ(server.post("/api/pixiv/resolve", {{"input", "100001"}}).status, 401);
}

TEST_F(Pixiv, PicturesNeedAValidToken)
{
    const std::string path = "/api/pixiv/images/100001/0/original";
    const Reply anonymous = server.get(path);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.errorCode(), "UNAUTHORIZED");
    EXPECT_EQ(server.get(path, "forged").status, 401);
    EXPECT_EQ(server.get("/api/pixiv/images/100001/0/preview").status, 401);
    // Asked twice: the second answer comes from what the first left at hand (the token checked, the
    // original kept), and must close as surely after signing out.
    const std::string preview = "/api/pixiv/images/100001/0/preview";
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(server.get(path, token).status, 200);
        ASSERT_EQ(server.get(preview, token).status, 200);
    }

    // The request carries a null refresh token, so the bearer token in the header is all that
    // identifies the session to end.
    server.post("/api/auth/logout", {{"refreshToken", nullptr}}, token);
    EXPECT_EQ(server.get(path, token).status, 401) << "a signed-out token no longer opens pictures";
    EXPECT_EQ(server.get(preview, token).status, 401);
}

// Walks through PNG, JPEG and WebP originals, including second pages, and compares each answer
// with the file in the catalogue. The two pages of 100007 differ in type, so the type has to be
// decided per page and not per work.
TEST_F(Pixiv, OriginalsAreServedWithTypeValidatorsAndTheirExactBytes)
{
    struct Case {
        const char *id;
        int page;
        const char *type;
    };
    const Case cases[] = {{"100001", 0, "image/png"},
                          {"100002", 1, "image/jpeg"},
                          {"100004", 0, "image/webp"},
                          {"100007", 0, "image/png"},
                          {"100007", 1, "image/jpeg"}};
    for (const Case &c : cases) {
        const std::string url =
            "/api/pixiv/images/" + std::string(c.id) + "/" + std::to_string(c.page) + "/original";
        const Reply original = server.get(url, token);
        ASSERT_EQ(original.status, 200) << url;
        EXPECT_EQ(original.header("Content-Type"), c.type) << url;
        // Comparing inside `EXPECT_TRUE` keeps a failure readable: `EXPECT_EQ` would print both
        // pictures' bytes into the test output.
        EXPECT_TRUE(original.raw == readFile(catalogueFile(c.id, c.page, true))) << url << ": bytes differ";
        EXPECT_NE(original.header("Cache-Control").find("private"), std::string::npos);
        // The quotes are part of the header value, so the pattern covers 34 characters: 32 hex
        // digits between two quotes. The value goes back unchanged in If-None-Match below, and the
        // match must yield a 304 without a body.
        const std::string etag = original.header("ETag");
        EXPECT_TRUE(std::regex_match(etag, std::regex("\"[0-9a-f]{32}\""))) << etag;

        const Reply revalidated = server.get(url, token, {{"If-None-Match", etag}});
        EXPECT_EQ(revalidated.status, 304);
        EXPECT_TRUE(revalidated.raw.empty());
    }
    const Reply preview = server.get("/api/pixiv/images/100001/0/preview", token);
    EXPECT_EQ(preview.status, 200);
    EXPECT_EQ(preview.header("Content-Type"), "image/jpeg");
    // The preview has to be a smaller file than the original; equal sizes would already fail.
    EXPECT_LT(preview.raw.size(), readFile(catalogueFile("100001", 0, true)).size());

    // Both ends of an HTTP byte range are inclusive, so 0-9 asks for ten bytes, matched by
    // `substr(0, 10)` of the source file.
    const Reply range = server.get("/api/pixiv/images/100002/0/original", token, {{"Range", "bytes=0-9"}});
    EXPECT_EQ(range.status, 206);
    EXPECT_TRUE(range.raw == readFile(catalogueFile("100002", 0, true)).substr(0, 10));

    // Work 100001 has a single page with index 0, so index 1 is a known work with an unknown
    // picture; the next request names an unknown work.
    EXPECT_EQ(server.get("/api/pixiv/images/100001/1/original", token).errorCode(), "IMAGE_NOT_FOUND");
    EXPECT_EQ(server.get("/api/pixiv/images/999999/0/original", token).status, 404);
}

// Builds a one-work catalogue around an empty file and talks over a raw connection, so that the
// same connection demonstrably carries a second request. A wrong or absent length would leave the
// client unable to tell where the first answer ends.
TEST(Pictures, AnEmptyFileIsAnsweredWithLengthZeroAndTheConnectionGoesOn)
{
    TempDir catalogue;
    // Opening the stream is enough to create the file; nothing is written, so it has zero bytes.
    // The same file serves as original and preview below.
    std::ofstream(catalogue.path() / "empty.png").flush();
    CatalogueWork work;
    work.id = "700001";
    work.title = "empty";
    CataloguePage page;
    page.original = {"empty.png", "image/png", "\"e0\"", 0};
    page.preview = {"empty.png", "image/png", "\"e1\"", 0};
    work.pages.push_back(page);
    // The temporary stream closes at the end of this statement, so the catalogue is completely on
    // disk before the server starts on it.
    std::ofstream(catalogue.path() / "catalogue.json") << Catalogue::toJson({work}).dump();
    TestServer server([&](Settings &settings) { settings.catalogueDir = catalogue.path(); });
    const std::string token = server.login()["token"];

    RawConnection connection(server.port());
    connection.send("GET /api/pixiv/images/700001/0/original HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                    token + "\r\n\r\n");
    const Reply picture = connection.receive();
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.header("Content-Length"), "0");
    // Sent only after the first answer has been received in full, on the same connection. Bytes
    // left over from the picture answer would be read as the start of this one.
    connection.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(connection.receive(3s).status, 200) << "the connection goes on after an empty answer";
}

// One work per mode: 100002 is passed through, 100006 is temporary and 100010 is kept. The order
// matters, because the clock jump and the sweep must come after all three were downloaded, and the
// purge comes last since it also removes what the sweep spares.
TEST_F(Pixiv, CacheModesDecideWhatTheServiceKeeps)
{
    // Captures `this` and not a copy of the token, so the calls after the clock jump use the token
    // fetched there.
    const auto download = [this](const std::string &id) {
        return server.get("/api/pixiv/images/" + id + "/0/original", token).status;
    };

    // Passed through: served, nothing kept.
    ASSERT_EQ(resolve("100002", "none").body["data"]["pages"][0]["cached"], false);
    EXPECT_EQ(download("100002"), 200);
    EXPECT_FALSE(std::filesystem::exists(keptCopy("100002", 0)));

    // Kept for a week: gone after eight days, but still served from the source.
    EXPECT_EQ(resolve("100006", "temporary").body["data"]["cacheMode"], "temporary");
    EXPECT_EQ(download("100006"), 200);
    EXPECT_TRUE(std::filesystem::exists(keptCopy("100006", 0)));
    // Resolving again with "none" still reports the page as cached, because the copy from the
    // previous download is there; the field tells what is stored, not what was asked for.
    EXPECT_EQ(resolve("100006", "none").body["data"]["pages"][0]["cached"], true);

    // Kept until removed, and a later "temporary" does not weaken it.
    resolve("100010", "keep");
    EXPECT_EQ(download("100010"), 200);
    resolve("100010", "temporary");

    // Moves the service's clock, not the real one, by 192 hours, which is past the week of 168.
    // The sweep is then called directly, so the test does not wait for any background run.
    server.service().clock().advance(std::chrono::hours(24 * 8));
    server.service().sweep();
    // A fresh login at the new time keeps the following checks independent of how long the first
    // token lasts.
    token = server.login()["token"];
    EXPECT_FALSE(std::filesystem::exists(keptCopy("100006", 0)));
    // The swept work is still served, but the download leaves no new copy behind, as the check
    // after it shows.
    EXPECT_EQ(download("100006"), 200);
    EXPECT_FALSE(std::filesystem::exists(keptCopy("100006", 0)));
    EXPECT_TRUE(std::filesystem::exists(keptCopy("100010", 0)));
    EXPECT_TRUE(server.get("/api/pixiv/images/100010/0/original", token).raw ==
                readFile(catalogueFile("100010", 0, true)));

    // Removes even the copy made under "keep", which the sweep left in place.
    server.service().originals().purgeAll();
    EXPECT_FALSE(std::filesystem::exists(keptCopy("100010", 0)));
}

// Resolves 100001, 100002 and 100001 again: the repeat moves the first work back to the front, so
// the list has two entries and not three. A failed resolve adds nothing.
TEST_F(Pixiv, HistoryListsDistinctWorksNewestFirst)
{
    EXPECT_EQ(server.get("/api/pixiv/history", token).body["data"], json::array());
    resolve("100001");
    resolve("https://www.pixiv.net/artworks/100002");
    resolve("100001");
    server.post("/api/pixiv/resolve", {{"input", "999999"}}, token); // not found: not recorded

    const Reply reply = server.get("/api/pixiv/history", token);
    ASSERT_EQ(reply.status, 200);
    const json &items = reply.body["data"];
    ASSERT_EQ(items.size(), 2u) << items;
    EXPECT_EQ(items[0]["pixivId"], "100001");
    EXPECT_EQ(items[0]["title"], "夏の終わりの空");
    EXPECT_EQ(items[0]["authorName"], "ミナト");
    EXPECT_EQ(items[1]["pixivId"], "100002");
    EXPECT_TRUE(std::regex_match(items[0]["lastUsedAt"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

    // History belongs to the user: a second account starts with an empty list although the first
    // one has entries.
    server.addUser("other", "other-password");
    EXPECT_EQ(server.get("/api/pixiv/history", server.login("other", "other-password")["token"]).body["data"],
              json::array());
    EXPECT_EQ(server.get("/api/pixiv/history").status, 401);
}

// Exercises the store directly on its own database, without a server, so the limit and the order
// can be followed exactly.
TEST(HistoryStore, KeepsTheLastTwentyDistinct)
{
    TempDir dir;
    Database database(dir.path() / "db.sqlite", 1);
    Clock clock;
    // No server sets up accounts here, so the user with id 1, for whom all entries below are
    // recorded, is inserted by hand. The password hash is a filler, as nobody logs in.
    database.acquire()->exec(
        "INSERT INTO users (id, username, password_hash, created_at) VALUES (1, 'u', 'x', 0)");
    History history(database, clock);
    for (int i = 1; i <= 25; ++i)
        history.record(1, std::to_string(i));
    std::vector<HistoryEntry> recent = history.recent(1);
    ASSERT_EQ(recent.size(), 20u);
    EXPECT_EQ(recent[0].pixivId, "25");
    // Of the 25 records the newest 20 remain, 25 down to 6; entries 1 to 5 have dropped out.
    EXPECT_EQ(recent[19].pixivId, "6");

    // The list still held 10, so only the order changes: 10, 25, 24 and so on, with 6 still last.
    history.record(1, "10"); // brought to the front, not listed twice
    recent = history.recent(1);
    ASSERT_EQ(recent.size(), 20u);
    EXPECT_EQ(recent[0].pixivId, "10");
    EXPECT_EQ(recent[1].pixivId, "25");
    EXPECT_EQ(
        std::count_if(recent.begin(), recent.end(), [](const HistoryEntry &e) { return e.pixivId == "10"; }),
        1);

    // The list no longer held 3, so this adds an entry: 3, 10, 25 and so on. To stay at 20 the
    // list loses 6, which leaves 7 at the end.
    history.record(1, "3"); // an old one comes back and pushes out the oldest
    recent = history.recent(1);
    ASSERT_EQ(recent.size(), 20u);
    EXPECT_EQ(recent[0].pixivId, "3");
    EXPECT_EQ(recent[19].pixivId, "7");
}

// Follows one cookie through saving, status, storage on disk, internal use and deletion. The
// marker text inside the value is searched for in raw answers and database files, so a leak in any
// member would show, not only in the expected ones.
TEST_F(Pixiv, CookieIsStoredSealedAndNeverSentBack)
{
    const std::string secret = "PHPSESSID=4242_s3cr3tSessionValue; device_token=abcdef";
    EXPECT_EQ(server.get("/api/pixiv/cookie", token).body["data"]["bound"], false);

    const Reply saved = server.put("/api/pixiv/cookie", {{"cookie", secret}}, token);
    ASSERT_EQ(saved.status, 200) << saved.raw;
    EXPECT_EQ(saved.body["data"]["bound"], true);
    // The user id is read from the session value itself: the part before the underscore, here
    // 4242.
    EXPECT_EQ(saved.body["data"]["pixivUserId"], "4242");
    const std::string fingerprint = saved.body["data"]["cookieFingerprint"];
    EXPECT_TRUE(std::regex_match(fingerprint, std::regex("[0-9a-f]{12}"))) << fingerprint;
    EXPECT_EQ(saved.raw.find("s3cr3t"), std::string::npos);

    const Reply status = server.get("/api/pixiv/cookie", token);
    EXPECT_EQ(status.body["data"]["cookieFingerprint"], fingerprint);
    EXPECT_EQ(status.raw.find("s3cr3t"), std::string::npos);

    // At rest only the sealed form exists; the service itself can still open it.
    for (const char *file : {"veltopid.db", "veltopid.db-wal"})
        EXPECT_EQ(readFile(server.dataDir() / file).find("s3cr3t"), std::string::npos) << file;
    // The login answer gives the id as a JSON string, while the vault is keyed by a 64-bit
    // integer.
    const int64_t userId = std::stoll(server.login()["user"]["id"].get<std::string>());
    EXPECT_EQ(server.service().cookies().reveal(userId), secret);

    EXPECT_EQ(server.del("/api/pixiv/cookie", token).status, 200);
    // Compares the whole object, so a fingerprint or user id that outlived the deletion would fail
    // here.
    EXPECT_EQ(server.get("/api/pixiv/cookie", token).body["data"], (json{{"bound", false}}));
    EXPECT_EQ(server.service().cookies().reveal(userId), std::nullopt);
}

TEST_F(Pixiv, CookieRefusalsAndUserIdRules)
{
    // A blank value, a number in place of a string and a control character are each refused with
    // 422. The last request is well formed and fails only for want of a token.
    EXPECT_EQ(server.put("/api/pixiv/cookie", {{"cookie", "  "}}, token).status, 422);
    EXPECT_EQ(server.put("/api/pixiv/cookie", {{"cookie", 42}}, token).status, 422);
    EXPECT_EQ(server.put("/api/pixiv/cookie", {{"cookie", "a=\x01"}}, token).status, 422);
    EXPECT_EQ(server.put("/api/pixiv/cookie", {{"cookie", "PHPSESSID=1_a"}}).status, 401);

    struct Case {
        const char *cookie;
        std::optional<std::string> userId;
    };
    // The name matches in any case, with blanks around the equals sign and after other cookies; a
    // bare session value without a name is read too. Without an underscore, with nothing before
    // it, or under another name there is no id.
    const Case cases[] = {
        {"PHPSESSID=123_abc", "123"},         {"a=b; phpsessid = 77_x ; c=d", "77"},
        {"998_bareSessionValue", "998"},      {"PHPSESSID=nounderscore", std::nullopt},
        {"PHPSESSID=_leading", std::nullopt}, {"other=1_2", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CookieVault::pixivUserIdOf(c.cookie), c.userId) << c.cookie;
}

TEST_F(Pixiv, SqlShapedInputIsStoredAndReturnedAsPlainData)
{
    // Cookie values cannot hold ";", so the classic statement break is spelled without it.
    const std::string hostile = "1' OR '1'='1' --";
    // The text before the underscore becomes the user id, so appending "_x" makes the whole
    // hostile string the id. It then has to pass through the database and come back character for
    // character.
    const Reply saved = server.put("/api/pixiv/cookie", {{"cookie", "PHPSESSID=" + hostile + "_x"}}, token);
    ASSERT_EQ(saved.status, 200);
    // `value` yields an empty string if the member is absent, so a lost id shows as a failed
    // comparison and not as an exception.
    EXPECT_EQ(saved.body["data"].value("pixivUserId", ""), hostile);
    EXPECT_EQ(server.get("/api/pixiv/cookie", token).body["data"].value("pixivUserId", ""), hostile);

    const std::string name = "robert'); DROP TABLE history; --";
    server.addUser(name, "bobby-tables");
    const json tokens = server.login(name, "bobby-tables");
    EXPECT_EQ(tokens["user"]["username"], name);
    EXPECT_EQ(server.get("/api/auth/me", tokens["token"]).body["data"]["mainUser"]["username"], name);

    // Recording and reading one entry needs the history table, so this would fail if the user name
    // above had been run as SQL.
    EXPECT_EQ(resolve("100001").status, 200);
    EXPECT_EQ(server.get("/api/pixiv/history", token).body["data"].size(), 1u)
        << "the history table is still there";
}

TEST(Database, RunsInWalMode)
{
    // A schema name that is not empty means the tests run against PostgreSQL, where no SQLite file
    // exists to inspect.
    if (!freshPostgresqlSchema().empty())
        GTEST_SKIP() << "the service runs on PostgreSQL";
    TestServer server;
    sqlite3 *db = nullptr;
    // Opens the file a second time, apart from the service. WAL mode is stored in the database
    // file, so this connection sees the mode the service set.
    ASSERT_EQ(sqlite3_open((server.dataDir() / "veltopid.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)), "wal");
    // The text compared above belongs to the statement and is gone after this call. The statement
    // must also be finalized before closing, or `sqlite3_close` refuses with SQLITE_BUSY.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST(Adverts, OffUntilConfiguredAndReadAgainWhenTheFileChanges)
{
    TestServer server;
    // The demo set-up writes sample adverts; without the file adverts are off.
    std::filesystem::remove(server.dataDir() / "ads.json");
    EXPECT_EQ(server.get("/api/config/ad").body["data"],
              (json{{"adEnabled", false}, {"adItems", json::array()}}));

    // Replaces the whole file. The temporary stream is closed before the time stamp is changed, as
    // a later write would set the time again.
    const auto write = [&server](const std::string &text) {
        const auto path = server.dataDir() / "ads.json";
        std::ofstream(path) << text;
        // Make sure the change is seen even within the file system's time resolution.
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + 1s);
    };
    write(R"({"adEnabled": true, "adItems": [{"id": "a1", "title": "推荐", "linkUrl": "https://example.com",
              "weight": 3}, "junk"]})");
    // The unknown member "weight" and the entry that is not an object are both left out, so
    // exactly one advert with three members remains.
    const Reply on = server.get("/api/config/ad");
    EXPECT_EQ(on.body["data"]["adEnabled"], true);
    EXPECT_EQ(on.body["data"]["adItems"],
              (json::array({{{"id", "a1"}, {"title", "推荐"}, {"linkUrl", "https://example.com"}}})));

    // An unreadable file turns adverts off; the earlier good content is not kept in use.
    write("{ broken");
    EXPECT_EQ(server.get("/api/config/ad").body["data"]["adEnabled"], false);
}

TEST(Adverts, DemoSetsUpTwoWithTheirPictures)
{
    TestServer server;
    const json data = server.get("/api/config/ad").body["data"];
    EXPECT_EQ(data["adEnabled"], true);
    ASSERT_EQ(data["adItems"].size(), 2u);
    for (const json &item : data["adItems"]) {
        const std::string picture = item["imageUrl"];
        // `rfind` with start position 0 can only match at the very beginning, so this is a prefix
        // test.
        EXPECT_EQ(picture.rfind("/ads/", 0), 0u) << picture;
        const Reply reply = server.get(picture);
        EXPECT_EQ(reply.status, 200) << picture;
        // A PNG file starts with one non-text byte followed by the letters PNG, hence the offset
        // of 1.
        EXPECT_EQ(reply.raw.substr(1, 3), "PNG") << picture;
        EXPECT_FALSE(item["title"].get<std::string>().empty());
        EXPECT_EQ(item["linkUrl"].get<std::string>().rfind("https://", 0), 0u);
    }
}

TEST(DemoCatalogue, AnOlderDemoCatalogueIsMadeAnewAnOperatorsIsLeftAlone)
{
    TempDir dir;
    const std::filesystem::path operators = dir.path() / "operators";
    std::filesystem::create_directories(operators);
    const std::string own = R"({"version": 1, "works": [{"id": "100001"}, {"id": "555"}]})";
    std::ofstream(operators / "catalogue.json") << own;
    // False means the folder was left as it was, which the byte comparison then confirms. This
    // document and the one written below differ only in the second work's id.
    EXPECT_FALSE(ensureDemoCatalogue(operators));
    EXPECT_EQ(readFile(operators / "catalogue.json"), own);

    // An earlier demo catalogue lacks the works added since, such as the animated one.
    const std::filesystem::path demo = dir.path() / "demo";
    std::filesystem::create_directories(demo);
    std::ofstream(demo / "catalogue.json") << R"({"version": 1, "works": [{"id": "100001"}, {"id": "100012"}]})";
    EXPECT_TRUE(ensureDemoCatalogue(demo));
    const Catalogue made = Catalogue::load(demo);
    // Asserted and not merely expected, because the next line dereferences the result.
    ASSERT_NE(made.find("100013"), nullptr);
    EXPECT_EQ(made.find("100013")->type, "ugoira");
    EXPECT_FALSE(ensureDemoCatalogue(demo)) << "made once";
    // Counts the entries of the temporary folder: "operators" and "demo" make 2, so a working
    // folder left over from the rebuild would make 3.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "nothing left beside it";
}

TEST(ConfigurationDocument, NamesThePublicAddressAndTheUpdateWhenConfigured)
{
    TestServer plain([](Settings &s) { s.publicUrl = "https://pid.example.org"; });
    // The query string is there to show that the document is served regardless of it. The
    // comparison below covers the whole document, so without a configured update there is no
    // "updates" member.
    const Reply document = plain.get("/veltopid.txt?t=123");
    ASSERT_EQ(document.status, 200);
    EXPECT_EQ(document.body,
              (json{{"backendBaseUrl", "https://pid.example.org"},
                    {"loginUrl", "https://pid.example.org"},
                    {"ssoAuthorizeUrl", "https://pid.example.org/auth/sso/authorize"}}));

    TestServer withUpdate([](Settings &s) {
        s.windowsUpdate = {{"version", "1.2.0"},
                           {"downloadUrl", "https://pid.example.org/VeltoPID-1.2.0.exe"},
                           {"changelog", {"修复问题"}}};
    });
    const json doc = withUpdate.get("/veltopid.txt").body;
    // Without a public address the document falls back to localhost and the port actually in use.
    EXPECT_EQ(doc["backendBaseUrl"], "http://localhost:" + std::to_string(withUpdate.port()));
    EXPECT_EQ(doc["updates"]["windows"]["version"], "1.2.0");
}

// The public address has a path of its own here. Requests are sent without that prefix, but the
// addresses in the answers carry it, both in full links and in the paths of pictures and covers.
TEST(ConfigurationDocument, AddressesCarryThePublicPathPrefix)
{
    TestServer server([](Settings &s) { s.publicUrl = "https://example.org/veltopid"; });
    EXPECT_EQ(server.get("/veltopid.txt").body["ssoAuthorizeUrl"], "https://example.org/veltopid/auth/sso/authorize");
    const std::string token = server.login()["token"];
    const Reply reply = server.post("/api/pixiv/resolve", {{"input", "100001"}}, token);
    EXPECT_EQ(reply.body["data"]["pages"][0]["downloadUrl"], "/veltopid/api/pixiv/images/100001/0/original");
    const Reply author = server.get("/api/pixiv/users/9000002/works", token);
    EXPECT_EQ(author.body["data"]["works"][0]["coverUrl"], "/veltopid/api/pixiv/covers/100006");
}

} // namespace
} // namespace velto::test
