// The configuration in force as a watched value, and the one on-demand refresh the settings offer. A
// refresh also moves the service client to the new configuration's base.
#pragma once

#include "core/config/app_remote_config.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantMap>

class ApiClient;
class AppConfigService;

class RemoteConfigController : public QObject {
    Q_OBJECT
    // backendBaseUrl, loginUrl, fromCache, source ("remote", "cache" or "builtIn"), documentUrl (the
    // configuration address asked) and windows {version, downloadUrl, changelog, forceUpdate, sha256}.
    Q_PROPERTY(QVariantMap state READ stateMap NOTIFY stateChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    // Starts with the configuration the service holds now. The client is asked for only when a refresh
    // needs it, through `apiClient`.
    RemoteConfigController(AppConfigService &service, std::function<ApiClient &()> apiClient,
                           QObject *parent = nullptr);

    const AppRemoteConfig &state() const { return m_state; }
    QVariantMap stateMap() const;
    bool refreshing() const { return m_refreshing; }

    QCoro::Task<AppRemoteConfig> refresh();
    Q_INVOKABLE void requestRefresh();

signals:
    void stateChanged();
    void refreshingChanged();

private:
    AppConfigService &m_service;
    std::function<ApiClient &()> m_apiClient;
    AppRemoteConfig m_state;
    bool m_refreshing = false;
};
