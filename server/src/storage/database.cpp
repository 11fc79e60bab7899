#include "storage/database.h"

namespace velto {

DatabaseLocation DatabaseLocation::parse(const std::string &text)
{
    if (text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0) {
        DatabaseLocation location;
        location.kind = Kind::Postgresql;
        location.address = text;
        return location;
    }
    if (text.rfind("sqlite:", 0) == 0)
        return sqlite(text.substr(7));
    if (text.find("://") != std::string::npos)
        throw DatabaseError(
            "the database must be a postgresql:// address or the path of a SQLite file, not " +
            DatabaseLocation{Kind::Postgresql, {}, text}.describe());
    return sqlite(text);
}

DatabaseLocation DatabaseLocation::sqlite(std::filesystem::path file)
{
    DatabaseLocation location;
    location.file = std::move(file);
    return location;
}

std::string DatabaseLocation::describe() const
{
    if (kind == Kind::Sqlite)
        return file.string();
    // postgresql://user:password@host/… → postgresql://user@host/…; a password given as a
    // parameter (password=…) is cut the same way.
    std::string text = address;
    const auto scheme = text.find("://");
    const auto at = text.find('@', scheme == std::string::npos ? 0 : scheme + 3);
    const auto slash = text.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (scheme != std::string::npos && at != std::string::npos &&
        (slash == std::string::npos || at < slash)) {
        const auto colon = text.find(':', scheme + 3);
        if (colon != std::string::npos && colon < at)
            text.erase(colon, at - colon);
    }
    for (auto found = text.find("password="); found != std::string::npos;
         found = text.find("password=", found + 1)) {
        const auto end = text.find_first_of("& ", found);
        text.replace(found, (end == std::string::npos ? text.size() : end) - found, "password=…");
    }
    return text;
}

namespace db_detail {

std::string numberedPlaceholders(std::string_view sql, int &count)
{
    std::string out;
    out.reserve(sql.size() + 8);
    count = 0;
    char quote = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote) {
            out += c;
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            continue;
        }
        if (c != '?') {
            out += c;
            continue;
        }
        // ?N names parameter N; a bare ? takes the number after the largest one so far.
        std::size_t j = i + 1;
        int number = 0;
        while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9' && number < 1000)
            number = number * 10 + (sql[j++] - '0');
        if (j == i + 1)
            number = count + 1;
        count = std::max(count, number);
        out += '$';
        out += std::to_string(number);
        i = j - 1;
    }
    return out;
}

} // namespace db_detail

Database::Database(const DatabaseLocation &location, std::size_t connections)
    : m_location(location)
{
    const auto open = [this] {
        return m_location.shared() ? db_detail::openPostgresql(m_location.address)
                                   : db_detail::openSqlite(m_location.file);
    };
    auto first = open();
    if (m_location.shared())
        db_detail::migratePostgresql(*first);
    else
        db_detail::migrateSqlite(*first);
    m_idle.push_back(std::move(first));
    for (std::size_t i = 1; i < connections; ++i)
        m_idle.push_back(open());
}

Database::Lease Database::acquire()
{
    std::unique_ptr<Connection> connection;
    {
        std::unique_lock lock(m_mutex);
        m_available.wait(lock, [this] { return !m_idle.empty(); });
        connection = std::move(m_idle.back());
        m_idle.pop_back();
    }
    if (!connection->healthy()) {
        try {
            connection->reconnect();
        } catch (...) {
            // Back to the pool as it is: the next request tries again.
            Lease giveBack(*this, std::move(connection));
            throw;
        }
    }
    return Lease(*this, std::move(connection));
}

Database::Lease::Lease(Database &owner, std::unique_ptr<Connection> connection)
    : m_owner(owner)
    , m_connection(std::move(connection))
{}

Database::Lease::~Lease()
{
    {
        std::lock_guard lock(m_owner.m_mutex);
        m_owner.m_idle.push_back(std::move(m_connection));
    }
    m_owner.m_available.notify_one();
}

} // namespace velto
