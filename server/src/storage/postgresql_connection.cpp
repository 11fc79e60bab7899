// The PostgreSQL backend, on libpq: statements prepared on the server once per connection, values
// sent as parameters (pictures' bytes as binary), rows read as text.
#include "storage/database.h"
#include "storage/schema.h"

#include <charconv>
#include <libpq-fe.h>
#include <unordered_map>

namespace velto::db_detail {

namespace {

// Types of the parameters as the statement is prepared (the catalogue's fixed numbers).
constexpr Oid kInt8 = 20;
// Text parameters carry this type into PQprepare. The number is also fixed in libpq's protocol, so
// it must not be renumbered.
constexpr Oid kText = 25;
constexpr Oid kBytea = 17;

// Every write transaction of every instance takes this lock first: writers queue as they do on
// SQLite's single writer, so a read followed by a write inside one transaction sees no other
// writer in between. Migrations take a lock of their own.
constexpr std::int64_t kWriterLock = 0x56454c544f01;
// Every instance must use the same number, since two instances exclude each other only when they
// ask for an equal advisory lock key.
constexpr std::int64_t kMigrationLock = 0x56454c544f02;

// Waiting for a connection, and for any one statement, is bounded: a database that does not answer
// turns into 503 answers rather than requests that hang.
constexpr const char *kConnectTimeoutSeconds = "5";
// Both limits are in milliseconds, so 15 and 10 seconds. The lock limit is the shorter one, so a
// long queue for a lock ends with the lock error before the statement limit is reached. They
// belong to the session, which is why configure() sends them again after a reconnect.
constexpr const char *kSessionSettings = "SET statement_timeout = 15000; SET lock_timeout = 10000";

// Declared ahead because the cursor keeps a reference to its connection, while step() needs the
// full class and is therefore defined after it.
class PgConnection;

// One prepared statement with its bound values and its last result. Binding only stores values
// here. The first step() prepares the statement if this session does not know it yet, runs it and
// fetches all rows at once, and later steps just move through them. reset() is what lets it run
// again.
class PgCursor final : public Cursor {
public:
    // Parameters start out as NULL with type 0, which leaves the type for the server to infer. A
    // parameter that is never bound is therefore sent as NULL.
    PgCursor(PgConnection &connection, std::string name, std::string sql, int parameters)
        : m_connection(connection)
        , m_name(std::move(name))
        , m_sql(std::move(sql))
        , m_values(static_cast<std::size_t>(parameters))
        , m_null(static_cast<std::size_t>(parameters), 1)
        , m_types(static_cast<std::size_t>(parameters), 0)
        , m_formats(static_cast<std::size_t>(parameters), 0)
    {}
    ~PgCursor() override { clearResult(); }

    void bindInteger(int index, std::int64_t value) override { set(index, std::to_string(value), kInt8, 0); }
    void bindText(int index, std::string_view text) override { set(index, std::string(text), kText, 0); }
    // Format 1 sends the bytes as they are, so zero bytes survive without escaping. The other
    // bindings use format 0, text.
    void bindBlob(int index, std::string_view bytes) override { set(index, std::string(bytes), kBytea, 1); }
    // The type is left alone: a parameter that is NULL when the statement is first prepared keeps
    // type 0 and is inferred by the server.
    void bindNull(int index) override
    {
        const std::size_t i = slot(index);
        m_null[i] = 1;
        m_values[i].clear();
    }

    bool step() override;
    std::int64_t integer(int column) const override
    {
        // Rows arrive as text, so "42" is parsed to 42 and a boolean comes as "t" or "f". libpq
        // gives an empty string for NULL, which leaves the number at 0; isNull() tells the two
        // apart.
        const char *value = PQgetvalue(m_result, m_row, column);
        std::int64_t number = 0;
        if (*value == 't' || *value == 'f') // a boolean
            return *value == 't';
        std::from_chars(value, value + std::char_traits<char>::length(value), number);
        return number;
    }
    std::string text(int column) const override
    {
        // The length comes from libpq rather than from a search for the terminator. NULL reads as
        // an empty string.
        return std::string(PQgetvalue(m_result, m_row, column),
                           static_cast<std::size_t>(PQgetlength(m_result, m_row, column)));
    }
    std::string blob(int column) const override
    {
        if (PQftype(m_result, column) != kBytea)
            return text(column);
        // In a text result a bytea column is escaped, so it has to be decoded. PQunescapeBytea
        // allocates the buffer, which must be given back with PQfreemem.
        std::size_t length = 0;
        unsigned char *bytes = PQunescapeBytea(
            reinterpret_cast<const unsigned char *>(PQgetvalue(m_result, m_row, column)), &length);
        if (!bytes)
            throw DatabaseError("cannot read a binary column");
        std::string out(reinterpret_cast<const char *>(bytes), length);
        PQfreemem(bytes);
        return out;
    }
    bool isNull(int column) const override { return PQgetisnull(m_result, m_row, column) != 0; }
    void reset() noexcept override
    {
        // Dropping the result makes the next step() execute again. Values go back to NULL so that
        // nothing bound for one run leaks into the next, but the statement stays prepared on the
        // server.
        clearResult();
        std::fill(m_null.begin(), m_null.end(), 1);
        for (std::string &value : m_values)
            value.clear();
    }

    // The server forgot it (a new session after a lost link).
    void forgetPrepared() { m_prepared = false; }

private:
    // Turns the 1-based parameter number into an array index. With two parameters, 1 and 2 give 0
    // and 1, while 0 and 3 throw.
    std::size_t slot(int index) const
    {
        if (index < 1 || static_cast<std::size_t>(index) > m_values.size())
            throw DatabaseError("bind: no parameter " + std::to_string(index) + " in " + m_sql);
        return static_cast<std::size_t>(index - 1);
    }
    void set(int index, std::string value, Oid type, int format)
    {
        const std::size_t i = slot(index);
        m_values[i] = std::move(value);
        m_null[i] = 0;
        // Types are only sent with PQprepare, so once the statement is prepared they are fixed,
        // and changing them here would have no effect. The format goes with every execution and is
        // always updated.
        if (!m_prepared)
            m_types[i] = type;
        m_formats[i] = format;
    }
    void clearResult()
    {
        if (m_result)
            PQclear(m_result);
        m_result = nullptr;
        // -1 stands before the first row, so the first successful step() lands on row 0.
        m_row = -1;
        m_rows = 0;
    }

    PgConnection &m_connection;
    std::string m_name;
    std::string m_sql;
    std::vector<std::string> m_values;
    std::vector<char> m_null;
    std::vector<Oid> m_types;
    std::vector<int> m_formats;
    bool m_prepared = false;
    PGresult *m_result = nullptr;
    int m_row = -1;
    int m_rows = 0;
};

// One libpq session and the cursors prepared on it. prepare() hands out cached cursors, which call
// back into handle() and check() when they run. A session that is replaced in reconnect() loses
// its prepared statements and settings, and both are restored from here.
class PgConnection final : public Connection {
public:
    explicit PgConnection(const std::string &address)
    {
        const char *keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
        const char *values[] = {kConnectTimeoutSeconds, "veltopid-server", address.c_str(), nullptr};
        // expand_dbname: the address is a whole connection string, and what it sets wins over the
        // defaults before it.
        m_conn = PQconnectdbParams(keys, values, 1);
        if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
            // The message is copied before PQfinish, which frees the memory it points to.
            const std::string message = m_conn ? trimmed(PQerrorMessage(m_conn)) : "out of memory";
            PQfinish(m_conn);
            m_conn = nullptr;
            throw DatabaseUnavailable("cannot connect to PostgreSQL at " +
                                      DatabaseLocation::parse(address).describe() + ": " + message);
        }
        configure();
    }
    ~PgConnection() override
    {
        m_cache.clear();
        PQfinish(m_conn);
    }

    Statement prepare(const char *sql) override
    {
        // The lookup compares the address of the text, not its characters, so callers must pass
        // strings that live as long as the connection and never change, such as literals.
        auto found = m_cache.find(sql);
        if (found == m_cache.end()) {
            int parameters = 0;
            std::string text = numberedPlaceholders(sql, parameters);
            // The cache only grows while the connection lives, so its size plus one gives a fresh
            // name each time: s1, s2, s3.
            auto cursor = std::make_unique<PgCursor>(*this, "s" + std::to_string(m_cache.size() + 1),
                                                     std::move(text), parameters);
            found = m_cache.emplace(sql, std::move(cursor)).first;
        }
        return Statement(*found->second);
    }

    void exec(const char *sql) override
    {
        PGresult *result = PQexec(m_conn, sql);
        // check() frees a failed result before it throws, so only a successful one is left to
        // clear here.
        check(result, "exec");
        PQclear(result);
    }

    void begin() override
    {
        exec("BEGIN");
        try {
            // The lock is held until the transaction ends, so COMMIT or ROLLBACK releases it and
            // no unlock call is needed. If waiting for it fails, the transaction just opened is
            // rolled back, so the connection does not go on inside it.
            Statement lock = prepare("SELECT pg_advisory_xact_lock(?)");
            lock.bind(1, kWriterLock).run();
        } catch (...) {
            rollback();
            throw;
        }
    }
    void commit() override { exec("COMMIT"); }
    void rollback() noexcept override
    {
        if (PQstatus(m_conn) != CONNECTION_OK)
            return; // the server ends a transaction whose link is gone
        // The answer is dropped because this runs while another error is being handled and must
        // not throw. PQclear accepts a null result.
        PQclear(PQexec(m_conn, "ROLLBACK"));
    }

    // Batches are empty on this backend: whether statements between these calls are kept together
    // depends only on begin() and commit().
    void beginBatch() override {}
    void commitBatch() override {}
    void rollbackBatch() noexcept override {}

    // Reports the state libpq last saw and sends nothing, so a link that has just died shows only
    // after a call on it has failed.
    bool healthy() override { return PQstatus(m_conn) == CONNECTION_OK; }
    void reconnect() override
    {
        PQreset(m_conn);
        // Done before the link is tested: the old session is gone either way, and a later
        // successful attempt must not execute names the new one has never seen.
        for (auto &[sql, cursor] : m_cache)
            cursor->forgetPrepared();
        if (PQstatus(m_conn) != CONNECTION_OK)
            throw DatabaseUnavailable("PostgreSQL cannot be reached: " + trimmed(PQerrorMessage(m_conn)));
        configure();
    }

    PGconn *handle() const { return m_conn; }

    void configure()
    {
        // By default libpq prints notices to stderr, for example when CREATE TABLE IF NOT EXISTS
        // finds the table. An empty processor keeps them out.
        PQsetNoticeProcessor(
            m_conn, [](void *, const char *) {}, nullptr);
        exec(kSessionSettings);
    }

    // Throws for a result that is not a success, after freeing it: DatabaseUnavailable when the
    // link is gone, DatabaseError otherwise.
    void check(PGresult *result, const char *what)
    {
        // libpq returns a null result when it could not even send the command or ran out of
        // memory. That counts as a failure, and the text is then taken from the connection.
        const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return;
        std::string message = trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn));
        const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        // Message and state both point into the result, so they are copied before it is cleared.
        const std::string sqlState = state ? state : "";
        if (result)
            PQclear(result);
        if (PQstatus(m_conn) != CONNECTION_OK)
            throw DatabaseUnavailable(std::string("PostgreSQL cannot be reached (") + what + "): " + message);
        // Waited too long for a lock or for the statement: the database is overloaded, not wrong.
        if (sqlState == "55P03" || sqlState == "57014" || sqlState == "53300")
            throw DatabaseUnavailable(std::string("PostgreSQL is busy (") + what + "): " + message);
        throw DatabaseError(std::string(what) + ": " + message);
    }

    static std::string trimmed(const char *message)
    {
        // libpq ends its messages with a newline, which would break up the exception text.
        std::string text = message ? message : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }

private:
    PGconn *m_conn = nullptr;
    // Keyed by the address of the SQL text. The cursors are held by pointer, so a Statement's
    // reference stays good when the map grows.
    std::unordered_map<const char *, std::unique_ptr<PgCursor>> m_cache;
};

bool PgCursor::step()
{
    if (!m_result) {
        PGconn *conn = m_connection.handle();
        const int count = static_cast<int>(m_values.size());
        if (!m_prepared) {
            PGresult *prepared = PQprepare(conn, m_name.c_str(), m_sql.c_str(), count, m_types.data());
            // If preparing fails, check() throws and m_prepared stays false, so the next run tries
            // again.
            m_connection.check(prepared, "prepare");
            PQclear(prepared);
            m_prepared = true;
        }
        std::vector<const char *> values(m_values.size());
        std::vector<int> lengths(m_values.size());
        for (std::size_t i = 0; i < m_values.size(); ++i) {
            // A null pointer is how libpq is told NULL; an empty string still has a valid pointer
            // and stays an empty value. Lengths count only for binary parameters, as text ones are
            // read up to their terminator.
            values[i] = m_null[i] ? nullptr : m_values[i].data();
            lengths[i] = static_cast<int>(m_values[i].size());
        }
        PGresult *result =
            PQexecPrepared(conn, m_name.c_str(), count, values.data(), lengths.data(), m_formats.data(), 0);
        m_connection.check(result, "step");
        // Stored only after the check, because a failed result has already been freed and must not
        // be cleared a second time.
        m_result = result;
        m_rows = PQntuples(result);
        m_row = -1;
    }
    // With two rows, steps move from -1 to 0 and 1, then return false. A command without rows
    // returns false on the first step.
    if (m_row + 1 >= m_rows)
        return false;
    ++m_row;
    return true;
}

} // namespace

std::unique_ptr<Connection> openPostgresql(const std::string &address)
{
    return std::make_unique<PgConnection>(address);
}

void migratePostgresql(Connection &connection)
{
    // A plain BEGIN, since begin() would also take the writers' lock. PostgreSQL runs schema
    // changes inside transactions, so a failure below leaves the tables as they were.
    connection.exec("BEGIN");
    try {
        // Instances that start together wait here for the first to finish.
        Statement lock = connection.prepare("SELECT pg_advisory_xact_lock(?)");
        // The wait is bounded by the session's lock timeout, so an instance that queues too long
        // gets DatabaseUnavailable.
        lock.bind(1, kMigrationLock).run();
        connection.exec("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)");
        // Stays 0 when the table has just been created and holds no row.
        std::int64_t version = 0;
        {
            Statement statement = connection.prepare("SELECT version FROM schema_version");
            if (statement.step())
                version = statement.integer(0);
        }
        if (version > schema::kVersion)
            throw DatabaseError("the database was made by a newer version of the service (schema " +
                                std::to_string(version) + ")");
        if (version < schema::kVersion) {
            connection.exec(schema::kPostgresqlV3);
            // Deleting before inserting keeps a single row, which is what the read above relies
            // on.
            connection.exec("DELETE FROM schema_version");
            connection.prepare("INSERT INTO schema_version (version) VALUES (?)")
                .bind(1, schema::kVersion)
                .run();
        }
        connection.exec("COMMIT");
    } catch (...) {
        connection.rollback();
        throw;
    }
}

} // namespace velto::db_detail
