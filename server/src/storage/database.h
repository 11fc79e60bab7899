// Database access with two backends behind one interface: SQLite (one file, WAL mode, the default)
// and PostgreSQL (shared by several instances of the service). A small pool of connections, each
// with its cache of prepared statements. Values reach SQL only through bound parameters.
//
// The program's SQL is written once for both: parameters as ?, ?N; upserts with ON CONFLICT;
// generated keys read with RETURNING. The PostgreSQL side turns the placeholders into $N.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The database server cannot be reached (now): requests are answered 503 until it is back.
class DatabaseUnavailable : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// Where the data lives: a PostgreSQL connection address (postgresql://… or postgres://…) or the
// path of a SQLite file.
struct DatabaseLocation {
    enum class Kind { Sqlite, Postgresql };
    Kind kind = Kind::Sqlite;
    std::filesystem::path file; // SQLite
    std::string address;        // PostgreSQL, as libpq reads it

    static DatabaseLocation parse(const std::string &text);
    static DatabaseLocation sqlite(std::filesystem::path file);
    bool shared() const { return kind == Kind::Postgresql; }
    // For messages: the address without its password.
    std::string describe() const;
};

namespace db_detail {

// One prepared statement of a backend, executed by at most one Statement at a time.
class Cursor {
public:
    virtual ~Cursor() = default;
    virtual void bindInteger(int index, std::int64_t value) = 0;
    virtual void bindText(int index, std::string_view text) = 0;
    virtual void bindBlob(int index, std::string_view bytes) = 0;
    virtual void bindNull(int index) = 0;
    virtual bool step() = 0;
    virtual std::int64_t integer(int column) const = 0;
    virtual std::string text(int column) const = 0;
    virtual std::string blob(int column) const = 0;
    virtual bool isNull(int column) const = 0;
    // Forgets the bindings and any rows not read.
    virtual void reset() noexcept = 0;
};

} // namespace db_detail

// One execution of a cached prepared statement; resets and clears its bindings when it goes.
class Statement {
public:
    explicit Statement(db_detail::Cursor &cursor)
        : m_cursor(&cursor)
    {}
    ~Statement() { m_cursor->reset(); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, std::int64_t value) { return m_cursor->bindInteger(index, value), *this; }
    Statement &bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement &bind(int index, std::string_view text) { return m_cursor->bindText(index, text), *this; }
    Statement &bind(int index, const char *text) { return bind(index, std::string_view(text)); }
    Statement &bind(int index, const std::string &text) { return bind(index, std::string_view(text)); }
    Statement &bindBlob(int index, std::string_view bytes) { return m_cursor->bindBlob(index, bytes), *this; }
    Statement &bindNull(int index) { return m_cursor->bindNull(index), *this; }
    Statement &bind(int index, const std::optional<std::int64_t> &value)
    {
        return value ? bind(index, *value) : bindNull(index);
    }

    // True while there is a row to read.
    bool step() { return m_cursor->step(); }
    // Runs a statement that returns no rows (or whose rows do not matter).
    void run()
    {
        while (step()) {
        }
    }

    std::int64_t integer(int column) const { return m_cursor->integer(column); }
    std::string text(int column) const { return m_cursor->text(column); }
    std::string blob(int column) const { return m_cursor->blob(column); }
    bool isNull(int column) const { return m_cursor->isNull(column); }
    std::optional<std::int64_t> optionalInteger(int column) const
    {
        if (isNull(column))
            return std::nullopt;
        return integer(column);
    }

private:
    db_detail::Cursor *m_cursor;
};

class Connection {
public:
    virtual ~Connection() = default;

    // `sql` is always a constant of the program, never built from input; the cache is keyed by
    // its address.
    virtual Statement prepare(const char *sql) = 0;
    virtual void exec(const char *sql) = 0;

    // A write transaction: writers wait for each other from its start, so that a read followed by
    // a write never races another writer (BEGIN IMMEDIATE in SQLite; in PostgreSQL every write
    // transaction takes the same advisory lock, which spans all instances).
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    // Statements that are each safe beside any other writer and only grouped for speed: one
    // transaction where that saves commits (SQLite), none where it would only add round trips and
    // a wait for the other writers (PostgreSQL).
    virtual void beginBatch() { begin(); }
    virtual void commitBatch() { commit(); }
    virtual void rollbackBatch() noexcept { rollback(); }

    // False once the link to the database server is lost; the pool then connects again.
    virtual bool healthy() { return true; }
    virtual void reconnect() {}
};

class Transaction {
public:
    enum class Kind { Serialised, Batch };
    explicit Transaction(Connection &connection, Kind kind = Kind::Serialised)
        : m_connection(connection)
        , m_kind(kind)
    {
        m_kind == Kind::Serialised ? m_connection.begin() : m_connection.beginBatch();
    }
    ~Transaction()
    {
        if (!m_done)
            m_kind == Kind::Serialised ? m_connection.rollback() : m_connection.rollbackBatch();
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit()
    {
        m_kind == Kind::Serialised ? m_connection.commit() : m_connection.commitBatch();
        m_done = true;
    }

private:
    Connection &m_connection;
    Kind m_kind;
    bool m_done = false;
};

class Database {
public:
    // Opens `connections` connections and brings the schema up to date. A PostgreSQL server that
    // cannot be reached throws DatabaseUnavailable.
    Database(const DatabaseLocation &location, std::size_t connections);
    Database(const std::filesystem::path &sqliteFile, std::size_t connections)
        : Database(DatabaseLocation::sqlite(sqliteFile), connections)
    {}

    class Lease {
    public:
        Lease(Database &owner, std::unique_ptr<Connection> connection);
        ~Lease();
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Connection *operator->() const { return m_connection.get(); }
        Connection &operator*() const { return *m_connection; }

    private:
        Database &m_owner;
        std::unique_ptr<Connection> m_connection;
    };

    // A connection of the pool; waits while all are in use. One whose link was lost is opened
    // again first (DatabaseUnavailable when that fails).
    Lease acquire();

    const DatabaseLocation &location() const { return m_location; }
    // True when other instances of the service may share this database.
    bool shared() const { return m_location.shared(); }

private:
    DatabaseLocation m_location;
    std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<std::unique_ptr<Connection>> m_idle;
};

namespace db_detail {
std::unique_ptr<Connection> openSqlite(const std::filesystem::path &file);
void migrateSqlite(Connection &connection);
std::unique_ptr<Connection> openPostgresql(const std::string &address);
void migratePostgresql(Connection &connection);
// Rewrites ? and ?N placeholders (outside quoted text) as $N; the number of parameters goes to
// `count`.
std::string numberedPlaceholders(std::string_view sql, int &count);
} // namespace db_detail

} // namespace velto
