/*
 * Builds the application's services and controllers on demand and wires them to one another. A
 * provider creates its object on the first call, using the other providers for what it needs, and
 * returns the same object from then on; resolveProvider(), for example, brings up the history, the
 * repository, the API client and the session store. These calls must not form a circle, because a
 * member is set only once its constructor has returned. The callbacks joined here keep one user's
 * data in step with the sign-in state.
 */
#include "app/app_context.h"

#include "core/config/app_config_service.h"
#include "core/platform/platform_services.h"
#include "core/providers/remote_config_controller.h"
#include "core/storage/secure_store.h"
#include "core/storage/session_store.h"
#include "data/velto_pid_repository.h"
#include "features/ads/ad_config_provider.h"
#include "features/auth/auth_controller.h"
#include "features/downloads/download_controller.h"
#include "features/home/resolve_controller.h"
#include "features/settings/settings_controller.h"
#include "features/shell/navigation_index.h"

AppContext::AppContext(AppConfigService &configService, AppContextOptions options, QObject *parent)
    : QObject(parent)
    , m_configService(configService)
    , m_options(options)
{
    // After this body all three pointers in m_options are set, and the providers dereference them
    // without a check. An m_own member is filled only when the caller gave nothing, so an object
    // passed in is not deleted by the context.
    if (!m_options.secureStore) {
        m_ownSecureStore = std::make_unique<KeychainSecureStore>();
        m_options.secureStore = m_ownSecureStore.get();
    }
    if (!m_options.urlOpener) {
        m_ownUrlOpener = std::make_unique<DesktopUrlOpener>();
        m_options.urlOpener = m_ownUrlOpener.get();
    }
    if (!m_options.folderChooser) {
        m_ownFolderChooser = std::make_unique<FixedFolderChooser>();
        m_options.folderChooser = m_ownFolderChooser.get();
    }
}

// Deletes by hand because QObject removes its children only in its own destructor, after the
// unique_ptr members are gone; a controller would then outlive the repository it was given.
// Deleting a child also takes it off the parent's list, so it is not freed twice.
AppContext::~AppContext()
{
    // Controllers go before the services they hold references to.
    delete m_links;
    delete m_adConfig;
    delete m_cookieStatus;
    delete m_history;
    delete m_download;
    delete m_resolve;
    delete m_auth;
    delete m_remoteConfig;
    delete m_navigationIndex;
    delete m_settings;
    // The repository was built on the API client and the client on the session store, hence this
    // order. A secure store made by the constructor lasts beyond this body.
    m_repository.reset();
    delete m_apiClient;
    m_sessionStore.reset();
}

SessionStore &AppContext::sessionStoreProvider()
{
    if (!m_sessionStore)
        m_sessionStore = std::make_unique<SessionStore>(*m_options.secureStore);
    return *m_sessionStore;
}

ApiClient &AppContext::apiClientProvider()
{
    if (!m_apiClient)
        m_apiClient = new ApiClient(sessionStoreProvider(), m_configService.config().backendBaseUrl,
                                    m_options.api, this);
    return *m_apiClient;
}

VeltoPidRepository &AppContext::repositoryProvider()
{
    if (!m_repository)
        m_repository = std::make_unique<VeltoPidRepository>(apiClientProvider(), m_configService,
                                                            m_options.loginTimeouts);
    return *m_repository;
}

RemoteConfigController &AppContext::remoteConfigProvider()
{
    if (!m_remoteConfig)
        m_remoteConfig = new RemoteConfigController(
            m_configService, [this]() -> ApiClient & { return apiClientProvider(); }, this);
    return *m_remoteConfig;
}

AuthController &AppContext::authControllerProvider()
{
    if (!m_auth) {
        m_auth = new AuthController(repositoryProvider(), sessionStoreProvider(), *m_options.urlOpener, this);
        m_auth->setSignInPage([this] { return m_configService.config().ssoAuthorizeUrl; });
        followSignedInUser();
    }
    return *m_auth;
}

bool AppContext::signedIn() const
{
    // Where nothing follows the account (the command line, a test of one part) the service is the judge.
    return !m_auth || m_auth->state().signedIn();
}

void AppContext::followSignedInUser()
{
    connect(m_auth, &AuthController::stateChanged, this, [this] {
        const std::optional<AppUser> &user = m_auth->state().user;
        // The line break keeps the parts distinct: id 1 with name 2a gives a different key from id
        // 12 with name a.
        const QString who = user ? user->id + u'\n' + user->username : QString();
        // A state change that leaves the user the same ends here and keeps the loaded data.
        if (who == m_signedInUser)
            return;
        m_signedInUser = who;
        // Null means nothing was loaded yet; going through the provider would create an object
        // just to empty it.
        if (m_history)
            m_history->reset();
        if (m_cookieStatus)
            m_cookieStatus->reset();
        if (user && m_resolve)
            m_resolve->clearError();
    });
}

ResolveController &AppContext::resolveProvider()
{
    if (!m_resolve)
        m_resolve = new ResolveController(repositoryProvider(), historyProvider(), this);
    return *m_resolve;
}

DownloadController &AppContext::downloadProvider()
{
    if (!m_download) {
        m_download =
            new DownloadController(apiClientProvider(), settingsProvider(), *m_options.folderChooser, this);
        // Evaluated on each call, so an auth controller created after this one still counts.
        m_download->setSignedIn([this] { return signedIn(); });
        m_download->setRepository(&repositoryProvider());
        // Works looked up during a run extended the history at the service.
        connect(m_download, &DownloadController::worksLookedUp, this, [this] {
            if (m_history)
                m_history->invalidate();
        });
    }
    return *m_download;
}

SettingsController &AppContext::settingsProvider()
{
    if (!m_settings) {
        m_settings = new SettingsController(this);
        m_settings->setFolderChooser(m_options.folderChooser);
    }
    return *m_settings;
}

NavigationIndex &AppContext::navigationIndexProvider()
{
    if (!m_navigationIndex)
        m_navigationIndex = new NavigationIndex(this);
    return *m_navigationIndex;
}

HistoryProvider &AppContext::historyProvider()
{
    if (!m_history) {
        m_history = new HistoryProvider(repositoryProvider(), this);
        m_history->setGate([this] { return signedIn(); });
    }
    return *m_history;
}

CookieStatusProvider &AppContext::cookieStatusProvider()
{
    if (!m_cookieStatus) {
        m_cookieStatus = new CookieStatusProvider(repositoryProvider(), this);
        m_cookieStatus->setGate([this] { return signedIn(); });
    }
    return *m_cookieStatus;
}

AdConfigProvider &AppContext::adConfigProvider()
{
    if (!m_adConfig)
        m_adConfig = new AdConfigProvider(repositoryProvider(), this);
    return *m_adConfig;
}

Links &AppContext::linksProvider()
{
    if (!m_links)
        m_links = new Links(*m_options.urlOpener, this);
    return *m_links;
}
