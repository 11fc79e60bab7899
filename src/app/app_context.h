// The state container: owns every long-lived service and controller of a run, each created on first use
// and kept until exit. The window reaches them through WindowContext, which also adds what only the
// window has.
#pragma once

#include "core/network/api_client.h"

#include <QObject>
#include <chrono>
#include <memory>

class AdConfigProvider;
class ApiClient;
class AppConfigService;
class AsyncValue;
class AuthController;
class CookieStatusProvider;
class DownloadController;
class FolderChooser;
class HistoryProvider;
class Links;
class NavigationIndex;
class RemoteConfigController;
class ResolveController;
class SecureStore;
class SessionStore;
class SettingsController;
class UrlOpener;
class VeltoPidRepository;

struct AppContextOptions {
    // Given ones must outlive the context. Without them: the system keychain, the desktop's link
    // handler, and no folder at all (the window gives its folder dialog).
    SecureStore *secureStore = nullptr;
    UrlOpener *urlOpener = nullptr;
    FolderChooser *folderChooser = nullptr;
    ApiClientOptions api;
    HttpTimeouts loginTimeouts{std::chrono::seconds(15), std::chrono::seconds(30)};
};

class AppContext : public QObject {
    Q_OBJECT
public:
    // Created after the start-up configuration refresh, so every service sees the settled configuration.
    explicit AppContext(AppConfigService &configService, AppContextOptions options = {},
                        QObject *parent = nullptr);
    ~AppContext() override;

    AppConfigService &configService() const { return m_configService; }

    SessionStore &sessionStoreProvider();
    ApiClient &apiClientProvider();
    VeltoPidRepository &repositoryProvider();
    RemoteConfigController &remoteConfigProvider();
    AuthController &authControllerProvider();
    ResolveController &resolveProvider();
    DownloadController &downloadProvider();
    SettingsController &settingsProvider();
    NavigationIndex &navigationIndexProvider();
    HistoryProvider &historyProvider();
    CookieStatusProvider &cookieStatusProvider();
    AdConfigProvider &adConfigProvider();
    Links &linksProvider();

private:
    // What belongs to one user (history, cookie status) is forgotten whenever the signed-in user
    // changes, and a resolve failure is dropped by a sign-in.
    void followSignedInUser();
    bool signedIn() const;

    AppConfigService &m_configService;
    AppContextOptions m_options;

    std::unique_ptr<SecureStore> m_ownSecureStore;
    std::unique_ptr<UrlOpener> m_ownUrlOpener;
    std::unique_ptr<FolderChooser> m_ownFolderChooser;
    std::unique_ptr<SessionStore> m_sessionStore;
    std::unique_ptr<VeltoPidRepository> m_repository;
    // QObjects are children of the context and go with it, newest first.
    ApiClient *m_apiClient = nullptr;
    RemoteConfigController *m_remoteConfig = nullptr;
    AuthController *m_auth = nullptr;
    ResolveController *m_resolve = nullptr;
    DownloadController *m_download = nullptr;
    SettingsController *m_settings = nullptr;
    NavigationIndex *m_navigationIndex = nullptr;
    HistoryProvider *m_history = nullptr;
    CookieStatusProvider *m_cookieStatus = nullptr;
    AdConfigProvider *m_adConfig = nullptr;
    Links *m_links = nullptr;
    // Who the values of one user were loaded for: empty while signed out.
    QString m_signedInUser;
};
