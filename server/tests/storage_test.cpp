// The storage layer itself: how the program's SQL reaches PostgreSQL, how database addresses are
// told to the operator, and what the service does when PostgreSQL is missing or goes away.
#include "storage/database.h"
#include "storage/history.h"
#include "test_server.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <libpq-fe.h>

using namespace velto;
using namespace velto::test;

TEST(Database, PlaceholdersAreNumberedAsPostgresqlReadsThem)
{
    const struct {
        const char *sql;
        const char *expected;
        int count;
    } cases[] = {
        {"SELECT 1", "SELECT 1", 0},
        {"VALUES (?, ?, ?)", "VALUES ($1, $2, $3)", 3},
        {"WHERE a = ?1 OR b = ?1 OR c = ?2", "WHERE a = $1 OR b = $1 OR c = $2", 2},
        // A bare ? follows the largest number so far, as in SQLite.
        {"?2, ?, ?1", "$2, $3, $1", 3},
        {"WHERE note = 'what?' AND id = ?", "WHERE note = 'what?' AND id = $1", 1},
        {"SELECT \"odd?name\" FROM t WHERE x = ?", "SELECT \"odd?name\" FROM t WHERE x = $1", 1},
        {"LIMIT ?12", "LIMIT $12", 12},
    };
    for (const auto &c : cases) {
        int count = -1;
        EXPECT_EQ(db_detail::numberedPlaceholders(c.sql, count), c.expected) << c.sql;
        EXPECT_EQ(count, c.count) << c.sql;
    }
}

TEST(Database, AddressesNameTheBackendAndNeverShowThePassword)
{
    const struct {
        const char *text;
        bool shared;
        const char *described;
    } cases[] = {
        {"/srv/veltopid/veltopid.db", false, "/srv/veltopid/veltopid.db"},
        {"sqlite:relative.db", false, "relative.db"},
        {"postgresql://veltopid@db.internal/veltopid", true, "postgresql://veltopid@db.internal/veltopid"},
        {"postgres://veltopid:s3cret@db.internal:5432/veltopid", true,
         "postgres://veltopid@db.internal:5432/veltopid"},
        {"postgresql:///veltopid?host=/run/postgresql&password=s3cret&user=v", true,
         "postgresql:///veltopid?host=/run/postgresql&password=…&user=v"},
    };
    for (const auto &c : cases) {
        const DatabaseLocation location = DatabaseLocation::parse(c.text);
        EXPECT_EQ(location.shared(), c.shared) << c.text;
        EXPECT_EQ(location.describe(), c.described) << c.text;
    }
    try {
        DatabaseLocation::parse("mysql://root:hunter2@db/veltopid");
        ADD_FAILURE() << "another kind of database was taken";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
    }
}

TEST(Database, ASharedDatabaseNeedsTheSharedKeyAndAReachableServer)
{
    TempDir dir;
    Settings settings;
    settings.dataDir = dir.path() / "data";
    settings.catalogueDir = sharedCatalogue();
    settings.database = "postgresql://veltopid:pw@/veltopid?host=" + (dir.path() / "no-server-here").string();
    std::ostringstream out;
    // A key of its own would seal cookies the other instances cannot open.
    try {
        Service service(settings, out);
        ADD_FAILURE() << "started without the shared key";
    } catch (const std::exception &error) {
        EXPECT_NE(std::string(error.what()).find("--secret-file"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(std::filesystem::exists(settings.dataDir / "secret.key"));

    // No key file either: it is made once, on purpose, not by whichever instance starts first.
    settings.secretFile = dir.path() / "shared.key";
    EXPECT_THROW(Service(settings, out), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(settings.secretFile));

    crypto::MasterKey::loadOrCreate(settings.secretFile);
    try {
        Service service(settings, out);
        ADD_FAILURE() << "started without its database";
    } catch (const DatabaseUnavailable &error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("cannot connect to PostgreSQL"), std::string::npos) << message;
        EXPECT_EQ(message.find(":pw@"), std::string::npos) << message;
    }
}

// PostgreSQL only: the service's connections are cut under it, as when the server restarts.
TEST(Database, ALostLinkIsAnswered503AndMendsItself)
{
    const char *base = std::getenv("VELTOPID_TEST_DATABASE");
    if (!base || !*base)
        GTEST_SKIP() << "needs PostgreSQL (scripts/with-postgresql)";
    TestServer server;
    const std::string token = server.login()["token"];
    const auto history = [&] { return server.get("/api/pixiv/history", token).status; };
    ASSERT_EQ(history(), 200);

    PGconn *admin = PQconnectdb(base);
    ASSERT_EQ(PQstatus(admin), CONNECTION_OK);
    PGresult *cut = PQexec(admin, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                  "WHERE application_name = 'veltopid-server' AND pid <> pg_backend_pid()");
    ASSERT_EQ(PQresultStatus(cut), PGRES_TUPLES_OK);
    ASSERT_GT(PQntuples(cut), 0);
    PQclear(cut);
    PQfinish(admin);

    // Each pooled connection finds out once (503, never 500), then connects again.
    int unavailable = 0;
    int ok = 0;
    for (int i = 0; i < 40 && ok < 10; ++i) {
        const int status = history();
        ASSERT_TRUE(status == 200 || status == 503) << status;
        (status == 503 ? unavailable : ok) += 1;
    }
    EXPECT_EQ(ok, 10);
    EXPECT_GE(unavailable, 1);
}

TEST(Database, HistoryShowsTheNewestAndIsTrimmedToThem)
{
    TestServer server;
    // The sweep at start trims the history too: what follows must not meet it half-way.
    for (int i = 0; i < 3000 && server.service().sweepsDone() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(server.service().sweepsDone(), 1);
    const std::int64_t user = server.service().accounts().findByUsername("demo")->id;
    History history(server.service().database(), server.service().clock());
    const auto rows = [&] {
        auto connection = server.service().database().acquire();
        Statement count = connection->prepare("SELECT COUNT(*) FROM history WHERE user_id = ?");
        count.bind(1, user);
        return count.step() ? count.integer(0) : -1;
    };
    for (int i = 0; i < History::kLimit + 5; ++i)
        history.record(user, std::to_string(500000 + i), "作品 " + std::to_string(i));
    history.record(user, "500000"); // again: the oldest becomes the newest

    const auto newest = [&] {
        std::vector<std::string> ids;
        for (const HistoryEntry &entry : history.recent(user))
            ids.push_back(entry.pixivId);
        return ids;
    };
    std::vector<std::string> expected{"500000"};
    for (int i = History::kLimit + 4; static_cast<int>(expected.size()) < History::kLimit; --i)
        expected.push_back(std::to_string(500000 + i));
    EXPECT_EQ(newest(), expected);
    EXPECT_EQ(rows(), History::kLimit + 5);

    history.trim();
    EXPECT_EQ(rows(), History::kLimit);
    EXPECT_EQ(newest(), expected);
}
