/*
 * Gives the base class a loader that awaits the repository's advert configuration and turns it
 * into a variant map.
 */
#include "features/ads/ad_config_provider.h"

#include "data/velto_pid_repository.h"

AdConfigProvider::AdConfigProvider(VeltoPidRepository &repository, QObject *parent)
    : AsyncValue(
          [&repository]() -> QCoro::Task<QVariant> {
              const AdConfig config = co_await repository.adConfig();
              co_return config.toJson().toVariantMap();
          },
          parent)
{}

