// The pace per Pixiv account kept in the database, for instances of the service that share it:
// each turn is taken in one write transaction, which the database serialises across instances, so
// together they ask Pixiv no faster than one of them would.
#pragma once

#include "pixiv/pixiv_client.h"
#include "storage/database.h"

namespace velto {

class SharedPace final : public PaceLedger {
public:
    explicit SharedPace(Database &database)
        : m_database(database)
    {}

    std::int64_t takeTurn(const std::string &key, std::chrono::milliseconds interval) override;
    void holdOff(const std::string &key, std::int64_t notBeforeMs) override;
    // Forgets turns long past.
    void prune();

private:
    Database &m_database;
};

} // namespace velto
