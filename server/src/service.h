// The whole service put together: data folder, key, database, catalogue, accounts and the HTTP
// server, with a housekeeping thread that sweeps expired tokens and kept originals.
#pragma once

#include "auth/accounts.h"
#include "config/ads_config.h"
#include "pixiv/catalogue.h"
#include "common/clock.h"
#include "pixiv/cookie_vault.h"
#include "auth/crypto.h"
#include "storage/database.h"
#include "storage/history.h"
#include "http/engine.h"
#include "http/router.h"
#include "pixiv/originals_store.h"
#include "pixiv/shared_pace.h"
#include "auth/rate_limiter.h"
#include "api/routes.h"
#include "config/settings.h"

#include <atomic>
#include <condition_variable>
#include <iosfwd>
#include <memory>
#include <mutex>

namespace velto {

class Service {
public:
    // Prepares everything but the listening socket. Progress, the demo password and the access log
    // go to `out`, which must outlive the service.
    Service(Settings settings, std::ostream &out);
    ~Service();

    // Binds the listening socket and returns its port (useful when the settings ask for port 0).
    int bind();
    // Serves until stop() is called.
    void run();
    // Safe from any thread, also before run() has started listening.
    void stop();

    const Settings &settings() const { return m_settings; }
    Clock &clock() { return m_clock; }
    Accounts &accounts() { return *m_accounts; }
    CookieVault &cookies() { return *m_cookies; }
    OriginalsStore &originals() { return *m_originals; }
    const Catalogue &catalogue() const { return m_catalogue; }
    Database &database() { return *m_database; }

    // One round of housekeeping, as the background thread does it.
    void sweep();
    // Rounds of housekeeping the background thread has finished (the first one runs at start).
    int sweepsDone() const { return m_sweepsDone.load(); }

private:
    void ensureDemoAccount(std::ostream &out);
    void housekeeping();

    Settings m_settings;
    Clock m_clock;
    crypto::MasterKey m_key;
    Catalogue m_catalogue;
    std::unique_ptr<Database> m_database;
    std::unique_ptr<Accounts> m_accounts;
    std::unique_ptr<History> m_history;
    std::unique_ptr<CookieVault> m_cookies;
    std::unique_ptr<OriginalsStore> m_originals;
    std::unique_ptr<LoginRateLimiter> m_limiter;
    std::unique_ptr<AdsConfig> m_ads;
    std::unique_ptr<SharedPace> m_sharedPace;
    std::unique_ptr<PixivClient> m_pixiv;
    std::unique_ptr<RouteContext> m_routeContext;
    std::ostream &m_out;
    std::mutex m_logMutex;
    http::Router m_router;
    http::HttpServer m_server;

    std::atomic<bool> m_stopRequested{false};
    std::atomic<int> m_sweepsDone{0};
    std::once_flag m_stopOnce;
    std::mutex m_sweepMutex;
    std::condition_variable m_sweepWake;
};

// Prepares the data folder (owner-only) and returns the master key: the one kept in the folder, or
// with a shared database the secret file every instance is given.
crypto::MasterKey openDataFolder(const Settings &settings);

} // namespace velto
