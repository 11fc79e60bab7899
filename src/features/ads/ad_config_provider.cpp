#include "features/ads/ad_config_provider.h"

#include "core/state/instance_registry.h"
#include "data/velto_pid_repository.h"

#include <QJSEngine>

AdConfigProvider::AdConfigProvider(VeltoPidRepository &repository, QObject *parent)
    : AsyncValue(
          [&repository]() -> QCoro::Task<QVariant> {
              const AdConfig config = co_await repository.adConfig();
              co_return config.toJson().toVariantMap();
          },
          parent)
{}

AdConfigProvider *AdConfigProvider::create(QQmlEngine *, QJSEngine *)
{
    return InstanceRegistry::qmlSingleton<AdConfigProvider>();
}
