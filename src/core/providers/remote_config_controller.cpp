/*
 * Keeps a copy of the service's configuration for the interface and replaces it after each
 * completed refresh. The new state is stored and announced before the service client is moved to
 * the new base address.
 */
#include "core/providers/remote_config_controller.h"

#include "core/config/app_config_service.h"
#include "core/network/api_client.h"

#include <QPointer>

RemoteConfigController::RemoteConfigController(AppConfigService &service,
                                               std::function<ApiClient &()> apiClient, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_apiClient(std::move(apiClient))
    , m_state(service.config())
{}

QVariantMap RemoteConfigController::stateMap() const
{
    QVariantMap map = m_state.toJson().toVariantMap();
    // Shown to the user: never a password that an address might carry.
    map.insert(QStringLiteral("documentUrl"),
               m_service.documentUrl().toDisplayString(QUrl::RemoveUserInfo));
    return map;
}

QCoro::Task<AppRemoteConfig> RemoteConfigController::refresh()
{
    // The controller may be destroyed while the refresh is awaited; the caller then still gets the
    // configuration, but no member is touched.
    QPointer<RemoteConfigController> self(this);
    m_refreshing = true;
    emit refreshingChanged();
    const AppRemoteConfig config = co_await m_service.refresh();
    if (self) {
        m_state = config;
        m_refreshing = false;
        emit refreshingChanged();
        emit stateChanged();
        m_apiClient().updateBaseUrl(config.backendBaseUrl);
    }
    co_return config;
}

void RemoteConfigController::requestRefresh()
{
    // The task may be dropped: QCoro starts it at once and it runs on without its handle.
    refresh();
}
