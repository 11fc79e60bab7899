/*
 * Tells QML whether the configuration announces a version newer than a given one, and with what
 * details. updateFor() answers at once from the configuration already held; checkNow() refreshes
 * first and then answers through updateFor(), so both give the same kind of map.
 */
#include "features/settings/update_check.h"

#include "core/config/app_config_service.h"
#include "core/platform/platform_services.h"
#include "core/providers/remote_config_controller.h"
#include "core/state/instance_registry.h"

#include <QCoro/QCoroTask>
#include <QJSEngine>
#include <QPointer>

UpdateCheck::UpdateCheck(AppConfigService &config, RemoteConfigController &remoteConfig, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_remoteConfig(remoteConfig)
{}

UpdateCheck *UpdateCheck::create(QQmlEngine *, QJSEngine *)
{
    return InstanceRegistry::qmlSingleton<UpdateCheck>();
}

QString UpdateCheck::currentVersion()
{
    return appinfo::displayVersion();
}

// An empty map is the sign for no update, so a caller needs to test only that.
QVariantMap UpdateCheck::updateFor(const QString &current) const
{
    try {
        if (!m_config.hasUpdate(current))
            return {};
    } catch (const std::exception &) {
        // A version too large to compare announces nothing.
        return {};
    }
    return m_config.config().windows.toJson().toVariantMap();
}

void UpdateCheck::checkNow(const QString &current, QObject *receiver, const QJSValue &onDone)
{
    [](QPointer<UpdateCheck> self, QString current, QPointer<QObject> receiver, QJSValue onDone) -> QCoro::Task<> {
        // The refresh never fails: it falls back to the cached or built-in configuration.
        co_await self->m_remoteConfig.refresh();
        if (!self || !receiver || !onDone.isCallable())
            co_return;
        QJSEngine *engine = qjsEngine(receiver);
        if (!engine)
            co_return;
        onDone.call({engine->toScriptValue(self->updateFor(current))});
    }(this, current, receiver, onDone);
}
