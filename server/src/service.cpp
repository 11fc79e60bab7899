#include "service.h"

#include "config/demo_adverts.h"
#include "pixiv/demo_catalogue.h"
#include "http/http_support.h"

#include <chrono>
#include <iostream>
#include <sys/stat.h>
#include <thread>

namespace velto {

namespace {

crypto::MasterKey prepare(const Settings &settings)
{
    crypto::initialise();
    return openDataFolder(settings);
}

http::ConnectionLimits connectionLimits(const Settings &settings)
{
    http::ConnectionLimits limits;
    limits.headerTimeout = settings.headerTimeout;
    limits.bodyTimeout = settings.bodyTimeout;
    limits.keepAliveTimeout = settings.keepAliveTimeout;
    limits.maxConnections = settings.maxConnections;
    limits.maxConnectionsPerAddress = settings.maxConnectionsPerAddress;
    limits.maxBodyBytes = settings.maxBodyBytes;
    return limits;
}

http::WorkerThreads workerThreads(const Settings &settings)
{
    http::WorkerThreads threads;
    threads.local = settings.threads;
    // Requests that wait for Pixiv mostly sleep: more of them may wait at once.
    threads.upstream = std::max(32, 4 * settings.threads);
    return threads;
}

} // namespace

crypto::MasterKey openDataFolder(const Settings &settings)
{
    const std::filesystem::path &dir = settings.dataDir;
    std::filesystem::create_directories(dir);
    // The folder holds the key, the database and everyone's tokens: nobody else has business there.
    ::chmod(dir.c_str(), 0700);
    if (DatabaseLocation::parse(settings.effectiveDatabase()).shared()) {
        // A key made here would differ from the other instances' ones: what one sealed, the others
        // could not open.
        if (settings.secretFile.empty())
            throw std::runtime_error("with a shared database every instance needs the same key: give --secret-file "
                                     "FILE (make it once with veltopid-server make-secret FILE)");
        return crypto::MasterKey::load(settings.secretFile);
    }
    return crypto::MasterKey::loadOrCreate(settings.effectiveSecretFile());
}

Service::Service(Settings settings, std::ostream &out)
    : m_settings(std::move(settings))
    , m_key(prepare(m_settings))
    , m_out(out)
    , m_server(connectionLimits(m_settings), workerThreads(m_settings), m_router)
{
    const std::filesystem::path catalogueDir = m_settings.effectiveCatalogueDir();
    if (m_settings.demo) {
        const auto started = std::chrono::steady_clock::now();
        if (ensureDemoCatalogue(catalogueDir)) {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            out << "Generated the demo catalogue in " << took.count() << " ms\n";
        }
        if (ensureDemoAdverts(m_settings.dataDir))
            out << "Wrote two sample adverts to " << (m_settings.dataDir / "ads.json").string() << '\n';
    }
    m_catalogue = Catalogue::load(catalogueDir);

    m_database = std::make_unique<Database>(DatabaseLocation::parse(m_settings.effectiveDatabase()),
                                            static_cast<std::size_t>(m_settings.threads) + 2);
    m_accounts = std::make_unique<Accounts>(*m_database, m_settings, m_clock);
    m_history = std::make_unique<History>(*m_database, m_clock);
    m_cookies = std::make_unique<CookieVault>(*m_database, m_key, m_clock);
    m_originals = std::make_unique<OriginalsStore>(
        *m_database, m_catalogue, m_settings.effectiveOriginalsDir(), m_settings.temporaryCacheTtl, m_clock,
        KeepBudget{m_settings.keptOriginalsMaxBytes, m_settings.keepFreeBytes});
    m_limiter = std::make_unique<LoginRateLimiter>(*m_database, m_settings.loginLimits, m_clock, m_settings.maxHashWait);
    m_ads = std::make_unique<AdsConfig>(m_settings.dataDir / "ads.json");
    if (m_settings.demo)
        ensureDemoAccount(out);

    m_server.setDefaultHeader("X-Content-Type-Options", "nosniff");
    if (m_settings.accessLog) {
        // Path only: queries and bodies may carry codes, passwords or cookies.
        m_server.setLogger([this](const http::Request &req, const http::Response &res) {
            const std::string line = http::logSafe(req.remoteAddress) + ' ' + http::logSafe(req.method) + ' ' +
                                     http::logSafe(req.path) + ' ' + std::to_string(res.status) + '\n';
            std::lock_guard lock(m_logMutex);
            m_out << line << std::flush;
        });
    }

    if (m_settings.sourcePixiv) {
        UpstreamSettings upstream = m_settings.upstream;
        // Pictures being fetched leave the same free space as the originals kept.
        upstream.keepFreeBytes = m_settings.keepFreeBytes;
        // Instances sharing a database keep one pace per Pixiv account between them.
        if (m_database->shared())
            m_sharedPace = std::make_unique<SharedPace>(*m_database);
        m_pixiv = std::make_unique<PixivClient>(upstream, m_sharedPace.get());
        // Pictures a stopped service was fetching are of no use now.
        std::error_code ignored;
        std::filesystem::remove_all(incomingDir(m_settings), ignored);
    }
    m_routeContext = std::make_unique<RouteContext>(RouteContext{m_settings, *m_accounts, *m_history,
                                                                 *m_cookies, *m_originals, m_catalogue,
                                                                 *m_limiter, *m_ads, m_pixiv.get()});
    installRoutes(m_router, *m_routeContext);
}

Service::~Service()
{
    stop();
}

void Service::ensureDemoAccount(std::ostream &out)
{
    const std::optional<User> existing = m_accounts->findByUsername("demo");
    if (existing) {
        if (m_settings.demoPassword) {
            m_accounts->setPassword(existing->id, *m_settings.demoPassword);
            out << "Demo account \"demo\": password set from VELTOPID_DEMO_PASSWORD\n";
        } else {
            out << "Demo account \"demo\": its password was printed when it was created; "
                   "set VELTOPID_DEMO_PASSWORD to choose a new one\n";
        }
        return;
    }
    const bool generated = !m_settings.demoPassword;
    const std::string password = generated ? crypto::randomToken(12) : *m_settings.demoPassword;
    m_accounts->createUser("demo", "demo@veltopid.invalid", "演示用户", password);
    if (generated)
        out << "Created demo account \"demo\" with password " << password
            << "\n  (shown only this once; set VELTOPID_DEMO_PASSWORD to choose one)\n";
    else
        out << "Created demo account \"demo\" with the password from VELTOPID_DEMO_PASSWORD\n";
    out.flush();
}

int Service::bind()
{
    const int port = m_server.bindTo(m_settings.listenHost, m_settings.listenPort);
    if (port <= 0 && m_settings.listenPort == 0)
        throw std::runtime_error("cannot listen on " + m_settings.listenHost);
    if (port <= 0)
        throw std::runtime_error("cannot listen on " + m_settings.listenHost + ":" +
                                 std::to_string(m_settings.listenPort) +
                                 " (in use, or not an address of this machine)");
    // The default public address names the port actually taken.
    m_settings.listenPort = port;
    return port;
}

void Service::sweep()
{
    m_accounts->cleanup();
    m_originals->cleanup();
    m_history->trim();
    m_limiter->prune();
    if (m_sharedPace)
        m_sharedPace->prune();
}

void Service::housekeeping()
{
    std::unique_lock lock(m_sweepMutex);
    while (!m_stopRequested) {
        lock.unlock();
        try {
            sweep();
        } catch (const std::exception &error) {
            std::cerr << "housekeeping failed: " << error.what() << '\n';
        }
        ++m_sweepsDone;
        lock.lock();
        m_sweepWake.wait_for(lock, m_settings.cleanupInterval, [this] { return m_stopRequested.load(); });
    }
}

void Service::run()
{
    std::thread sweeper([this] { housekeeping(); });
    m_server.run();
    {
        std::lock_guard lock(m_sweepMutex);
        m_stopRequested = true;
    }
    m_sweepWake.notify_all();
    sweeper.join();
}

void Service::stop()
{
    std::call_once(m_stopOnce, [this] {
        {
            std::lock_guard lock(m_sweepMutex);
            m_stopRequested = true;
        }
        m_sweepWake.notify_all();
        // Whatever waits for Pixiv gives up now, so that no answer holds up the stop.
        if (m_pixiv)
            m_pixiv->cancelAll();
        m_server.shutdown();
    });
}

} // namespace velto
