#include "features/home/resolve_controller.h"

#include "core/state/async_value.h"
#include "core/utils/app_error.h"
#include "core/utils/json_read.h"
#include "data/velto_pid_repository.h"

#include <QJsonArray>
#include <QPointer>

QVariantMap ResolveState::artworkMap() const
{
    return artwork ? artwork->toJson().toVariantMap() : QVariantMap();
}

ResolveController::ResolveController(VeltoPidRepository &repository, AsyncValue &history, QObject *parent)
    : QObject(parent)
    , m_repository(repository)
    , m_history(history)
{}

void ResolveController::publish(ResolveState state)
{
    const bool artworkChanged = state.artwork != m_state.artwork;
    m_state = std::move(state);
    if (artworkChanged)
        m_artworkMap = m_state.artworkMap();
    emit stateChanged();
    if (artworkChanged)
        emit this->artworkChanged();
}

QCoro::Task<> ResolveController::resolve(QString input, CacheMode cacheMode)
{
    const QString text = input.trimmed();
    if (text.isEmpty()) {
        publish({std::nullopt, false, kEmptyInput});
        co_return;
    }
    QPointer<ResolveController> self(this);
    publish({m_state.artwork, true, std::nullopt});
    try {
        const PixivArtwork artwork = co_await m_repository.resolve(text, cacheMode);
        if (!self)
            co_return;
        publish({artwork, false, std::nullopt});
        m_history.invalidate();
    } catch (const std::exception &error) {
        // The artwork of the moment stays: an overlapping lookup may have replaced the one shown at start.
        if (self)
            publish({m_state.artwork, false, errorMessage(error)});
    }
}

void ResolveController::clearError()
{
    if (m_state.error)
        publish({m_state.artwork, m_state.loading, std::nullopt});
}

void ResolveController::submit(const QString &input, const QString &cacheMode)
{
    resolve(input, cacheMode::parse(cacheMode));
}

HistoryProvider::HistoryProvider(VeltoPidRepository &repository, QObject *parent)
    : AsyncValue(
          [&repository]() -> QCoro::Task<QVariant> {
              const QList<HistoryItem> items = co_await repository.history();
              co_return json::arrayOf(items).toVariantList();
          },
          parent)
{}

CookieStatusProvider::CookieStatusProvider(VeltoPidRepository &repository, QObject *parent)
    : AsyncValue(
          [&repository]() -> QCoro::Task<QVariant> {
              const PixivCookieStatus status = co_await repository.cookieStatus();
              co_return status.toJson().toVariantMap();
          },
          parent)
{}

