// The SQLite backend: one file in WAL mode; version in PRAGMA user_version.
#include "storage/database.h"
#include "storage/schema.h"

#include <sqlite3.h>
#include <unordered_map>

namespace velto::db_detail {

namespace {

// Never returns, which lets step() end with it without a return value. A null handle means SQLite
// could not allocate one, so there is no message to ask for.
[[noreturn]] void fail(sqlite3 *db, const std::string &what)
{
    throw DatabaseError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// Wraps one compiled statement and owns it: the destructor finalizes it. Values are bound straight
// into SQLite and rows are read from it one at a time, so column values are valid only after
// step() has returned true.
class SqliteCursor final : public Cursor {
public:
    SqliteCursor(sqlite3 *db, sqlite3_stmt *stmt)
        : m_db(db)
        , m_stmt(stmt)
    {}
    ~SqliteCursor() override { sqlite3_finalize(m_stmt); }

    void bindInteger(int index, std::int64_t value) override
    {
        if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
            fail(m_db, "bind");
    }
    void bindText(int index, std::string_view text) override
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may
        // go away before step().
        if (sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK)
            fail(m_db, "bind");
    }
    void bindBlob(int index, std::string_view bytes) override
    {
        if (sqlite3_bind_blob(m_stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK)
            fail(m_db, "bind");
    }
    void bindNull(int index) override
    {
        if (sqlite3_bind_null(m_stmt, index) != SQLITE_OK)
            fail(m_db, "bind");
    }
    bool step() override
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail(m_db, "step");
    }
    std::int64_t integer(int column) const override { return sqlite3_column_int64(m_stmt, column); }
    std::string text(int column) const override
    {
        // The pointer is fetched before the length, because asking for text may convert the value
        // and the byte count must be that of the converted form. NULL gives an empty string.
        const auto *data = sqlite3_column_text(m_stmt, column);
        return data ? std::string(reinterpret_cast<const char *>(data), sqlite3_column_bytes(m_stmt, column))
                    : std::string();
    }
    std::string blob(int column) const override
    {
        // SQLite returns a null pointer both for NULL and for a blob of no bytes, so both read as
        // empty.
        const void *data = sqlite3_column_blob(m_stmt, column);
        return data ? std::string(static_cast<const char *>(data), sqlite3_column_bytes(m_stmt, column))
                    : std::string();
    }
    // To be asked before the column is read in another type, since SQLite does not define the
    // column type after a conversion.
    bool isNull(int column) const override { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    void reset() noexcept override
    {
        // The return code repeats an error that step() has already thrown, so it is ignored.
        // sqlite3_reset keeps the bindings, hence the second call, which sets them back to NULL.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt;
};

class SqliteConnection final : public Connection {
public:
    explicit SqliteConnection(const std::filesystem::path &path)
    {
        // NOMUTEX turns off SQLite's own locking of the handle, so one connection must not be used
        // by two threads at once.
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
            const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            // SQLite usually hands out a handle even when opening fails, and it has to be closed,
            // after its message has been copied.
            sqlite3_close(m_db);
            throw DatabaseError("cannot open " + path.string() + ": " + message);
        }
        sqlite3_busy_timeout(m_db, 5000);
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = NORMAL");
        // SQLite does not keep this setting in the file, so each connection has to turn it on.
        exec("PRAGMA foreign_keys = ON");
    }
    ~SqliteConnection() override
    {
        // Statements must be finalized first: sqlite3_close refuses to close a handle that still
        // has some.
        m_cache.clear();
        sqlite3_close(m_db);
    }

    Statement prepare(const char *sql) override
    {
        // Found by the address of the text, so the SQL must be a literal or otherwise outlive the
        // connection unchanged.
        auto found = m_cache.find(sql);
        if (found == m_cache.end()) {
            sqlite3_stmt *stmt = nullptr;
            if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
                fail(m_db, "prepare");
            found = m_cache.emplace(sql, std::make_unique<SqliteCursor>(m_db, stmt)).first;
        }
        return Statement(*found->second);
    }

    void exec(const char *sql) override
    {
        // sqlite3_exec runs every statement in the string, which lets a whole schema script go
        // through one call. Its message is allocated by SQLite, so it is copied and then freed
        // before the throw.
        char *error = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw DatabaseError(message);
        }
    }

    // IMMEDIATE takes the write lock at the start, so the wait for other writers happens here and
    // not halfway, when a read turns into a write.
    void begin() override { exec("BEGIN IMMEDIATE"); }
    void commit() override { exec("COMMIT"); }
    void rollback() noexcept override
    {
        try {
            exec("ROLLBACK");
        } catch (const DatabaseError &) {
            // Nothing more can be done; the connection stays usable for the next BEGIN.
        }
    }

private:
    sqlite3 *m_db = nullptr;
    std::unordered_map<const char *, std::unique_ptr<SqliteCursor>> m_cache;
};

} // namespace

std::unique_ptr<Connection> openSqlite(const std::filesystem::path &file)
{
    return std::make_unique<SqliteConnection>(file);
}

void migrateSqlite(Connection &connection)
{
    std::int64_t version = 0;
    {
        Statement statement = connection.prepare("PRAGMA user_version");
        if (statement.step())
            version = statement.integer(0);
    }
    // A file with the current or a higher version is left as it is.
    if (version >= schema::kVersion)
        return;
    Transaction transaction(connection);
    // Steps build on each other: a new file at version 0 runs all three, one at version 1 runs the
    // second and third.
    if (version < 1)
        connection.exec(schema::kSqliteV1);
    if (version < 2)
        connection.exec(schema::kSqliteV2);
    if (version < 3)
        connection.exec(schema::kSqliteV3);
    connection.exec("PRAGMA user_version = 3");
    transaction.commit();
}

} // namespace velto::db_detail
