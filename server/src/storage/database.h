// SQLite access: a small pool of connections in WAL mode, each with its cache of prepared
// statements. Values reach SQL only through bound parameters.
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
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace velto {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One execution of a cached prepared statement; resets and clears its bindings when it goes.
class Statement {
public:
    Statement(sqlite3 *db, sqlite3_stmt *stmt);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement &bind(int index, std::string_view text);
    Statement &bind(int index, const char *text) { return bind(index, std::string_view(text)); }
    Statement &bind(int index, const std::string &text) { return bind(index, std::string_view(text)); }
    Statement &bindBlob(int index, std::string_view bytes);
    Statement &bindNull(int index);
    Statement &bind(int index, const std::optional<std::int64_t> &value);

    // True while there is a row to read.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    std::int64_t integer(int column) const;
    std::string text(int column) const;
    std::string blob(int column) const;
    bool isNull(int column) const;
    std::optional<std::int64_t> optionalInteger(int column) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt;
};

class Connection {
public:
    explicit Connection(const std::filesystem::path &path);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // `sql` is always a constant of the program, never built from input.
    Statement prepare(const char *sql);
    void exec(const char *sql);
    std::int64_t lastInsertId() const;

private:
    sqlite3 *m_db = nullptr;
    std::unordered_map<const char *, sqlite3_stmt *> m_cache;
};

// BEGIN IMMEDIATE so that a read followed by a write cannot deadlock with another writer.
class Transaction {
public:
    explicit Transaction(Connection &connection);
    ~Transaction();
    void commit();

private:
    Connection &m_connection;
    bool m_done = false;
};

class Database {
public:
    Database(const std::filesystem::path &path, std::size_t connections);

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

    Lease acquire();

private:
    void migrate(Connection &connection);

    std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<std::unique_ptr<Connection>> m_idle;
};

} // namespace velto
