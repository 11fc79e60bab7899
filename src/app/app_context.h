// The state container: owns every long-lived service and controller of a run, each created on first use
// and kept until exit. It registers its entries with InstanceRegistry, where QML's singletons find them.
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
class CookieBinding;
class CookieStatusProvider;
class DialogFolderChooser;
class DownloadController;
class FolderChooser;
class HistoryProvider;
class Links;
class NavigationIndex;
class PagePictures;
class QQmlEngine;
class RemoteConfigController;
class ResolveController;
class SecureStore;
class SessionStore;
class SettingsController;
class UpdateCheck;
class UrlOpener;
class VeltoPidRepository;

struct AppContextOptions {
    // Each defaults to the desktop's own: the system keychain, the desktop's link handler, and the
    // window's folder dialog. Given ones must outlive the context.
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
    PagePictures &pagePicturesProvider();
    CookieBinding &cookieBindingProvider();
    UpdateCheck &updateCheckProvider();
    Links &linksProvider();

    // Gives an engine what the screens load through: the page pictures' image provider.
    void prepareEngine(QQmlEngine &engine);

    // The window's folder dialog. When the context was given another chooser, this one is never asked.
    DialogFolderChooser &dialogFolderChooserProvider();

private:
    void registerInstances();
    // What belongs to one user (history, cookie status) is forgotten whenever the signed-in user
    // changes, and a resolve failure is dropped by a sign-in.
    void followSignedInUser();
    bool signedIn() const;

    AppConfigService &m_configService;
    AppContextOptions m_options;
    DialogFolderChooser *m_dialogFolderChooser = nullptr;

    std::unique_ptr<SecureStore> m_ownSecureStore;
    std::unique_ptr<UrlOpener> m_ownUrlOpener;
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
    PagePictures *m_pagePictures = nullptr;
    CookieBinding *m_cookieBinding = nullptr;
    UpdateCheck *m_updateCheck = nullptr;
    Links *m_links = nullptr;
    // Who the values of one user were loaded for: empty while signed out.
    QString m_signedInUser;
};
