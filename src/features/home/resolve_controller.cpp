/*
 * Looks up works and authors through the repository and keeps the outcome in m_state. Each
 * operation copies m_state, changes the copy and hands it to publish(), the only place that
 * replaces m_state and emits the signals. The lookups are coroutines, so other calls can run while
 * one waits; after each reply they copy m_state afresh instead of reusing the copy made before the
 * wait. The two providers at the end give AsyncValue a loader that turns a repository reply into
 * plain variants.
 */
#include "features/home/resolve_controller.h"

#include "core/state/async_value.h"
#include "core/utils/app_error.h"
#include "core/utils/json_read.h"
#include "core/utils/work_input.h"
#include "data/velto_pid_repository.h"

#include <QJsonArray>
#include <QPointer>
#include <algorithm>

QVariantMap ResolveState::artworkMap() const
{
    return artwork ? artwork->toJson().toVariantMap() : QVariantMap();
}

QVariantMap ResolveState::authorMap() const
{
    return author ? author->toJson().toVariantMap() : QVariantMap();
}

ResolveController::ResolveController(VeltoPidRepository &repository, AsyncValue &history, QObject *parent)
    : QObject(parent)
    , m_repository(repository)
    , m_history(history)
{}

// Both comparisons need the old state, so they come before the move. The maps are rebuilt before
// the first signal, so a handler of stateChanged() that reads artworkMap() or authorMap() already
// gets the new ones. The signals need this-> because the local flags have the same names.
void ResolveController::publish(ResolveState state)
{
    const bool artworkChanged = state.artwork != m_state.artwork;
    const bool authorChanged = state.author != m_state.author;
    m_state = std::move(state);
    if (artworkChanged)
        m_artworkMap = m_state.artworkMap();
    if (authorChanged)
        m_authorMap = m_state.authorMap();
    emit stateChanged();
    if (artworkChanged)
        emit this->artworkChanged();
    if (authorChanged)
        emit this->authorChanged();
}

QCoro::Task<> ResolveController::resolve(QString input, CacheMode cacheMode)
{
    const QString text = input.trimmed();
    if (text.isEmpty()) {
        // Starting from a blank state drops the artwork, the entries and both loading flags. The
        // author's works are carried over, so showAuthor() can still bring them back.
        ResolveState empty;
        empty.error = kEmptyInput;
        empty.author = m_state.author;
        publish(std::move(empty));
        co_return;
    }
    // A pasted list shows its first work; a single work goes to the service as typed.
    const QStringList entries = workinput::split(text);
    const QString first = entries.size() > 1 ? entries.constFirst() : text;
    // Copying the current state keeps the previous artwork or author on screen while the new
    // lookup runs.
    ResolveState started = m_state;
    started.loading = true;
    started.error.reset();
    started.entries = entries.size() > 1 ? entries : QStringList();
    if (const std::optional<QString> authorId = workinput::authorId(first)) {
        // lookUpAuthor() publishes `started` itself. No member is used after this wait, so no
        // check that the controller still exists is needed here.
        co_await lookUpAuthor(*authorId, std::move(started));
        co_return;
    }
    // The controller may be destroyed while the reply is pending. The pointer then reads as null,
    // and the coroutine must leave without touching a member.
    QPointer<ResolveController> self(this);
    publish(started);
    try {
        const PixivArtwork artwork = co_await m_repository.resolve(first, cacheMode);
        if (!self)
            co_return;
        // Taken from m_state and not from `started`, so that a slice of works added during the
        // wait is kept. The author stays on record too; only showingAuthor changes.
        ResolveState done = m_state;
        done.artwork = artwork;
        done.loading = false;
        done.error.reset();
        done.showingAuthor = false;
        publish(std::move(done));
        m_history.invalidate();
    } catch (const std::exception &error) {
        // The artwork of the moment stays: an overlapping lookup may have replaced the one shown at start.
        if (self) {
            ResolveState failed = m_state;
            failed.loading = false;
            failed.error = errorMessage(error);
            // The work on screen is not the list's first: the list is not offered for saving.
            failed.entries.clear();
            publish(std::move(failed));
        }
    }
}

// Asks for the first slice, from offset 0, and replaces the author on record as a whole. A failure
// leaves the earlier author and showingAuthor as they were.
QCoro::Task<> ResolveController::lookUpAuthor(QString authorId, ResolveState started)
{
    QPointer<ResolveController> self(this);
    publish(started);
    try {
        const PixivAuthorWorks works =
            co_await m_repository.authorWorks(authorId, 0, VeltoPidRepository::kAuthorWorksPage);
        if (!self)
            co_return;
        ResolveState done = m_state;
        done.author = works;
        done.showingAuthor = true;
        done.loading = false;
        // A slice still pending for the earlier list no longer counts, so the new list can ask for
        // its own at once.
        done.loadingMore = false;
        done.error.reset();
        publish(std::move(done));
    } catch (const std::exception &error) {
        if (self) {
            ResolveState failed = m_state;
            failed.loading = false;
            failed.error = errorMessage(error);
            publish(std::move(failed));
        }
    }
}

QCoro::Task<> ResolveController::loadMoreWorks()
{
    // loadingMore acts as a lock: a second call while a slice is pending returns here, and both
    // outcomes below release it.
    if (!m_state.author || m_state.loadingMore || !m_state.author->hasMore())
        co_return;
    // A copy, because m_state can be replaced during the wait, and the reply must be matched with
    // the list it was asked for.
    const PixivAuthorWorks shown = *m_state.author;
    ResolveState asking = m_state;
    asking.loadingMore = true;
    publish(std::move(asking));
    QPointer<ResolveController> self(this);
    try {
        const PixivAuthorWorks next = co_await m_repository.authorWorks(shown.authorId, shown.nextOffset,
                                                                        VeltoPidRepository::kAuthorWorksPage);
        if (!self)
            co_return;
        ResolveState done = m_state;
        done.loadingMore = false;
        // Another author may have been looked up meanwhile: the slice belongs to the one it was asked for.
        if (done.author && done.author->authorId == shown.authorId && done.author->nextOffset == shown.nextOffset) {
            done.author->works.append(next.works);
            done.author->nextOffset = next.nextOffset;
            // The total is kept from falling below what is already loaded: with offset 0, 60 works
            // in the list and a reported total of 58, it becomes 60.
            done.author->total = std::max(next.total, done.author->offset + qint64(done.author->works.size()));
        }
        publish(std::move(done));
    } catch (const std::exception &error) {
        if (self) {
            ResolveState failed = m_state;
            failed.loadingMore = false;
            failed.error = errorMessage(error);
            publish(std::move(failed));
        }
    }
}

void ResolveController::showAuthor()
{
    // With no author on record, or the works already on screen, nothing is published and no signal
    // goes out.
    if (m_state.author && !m_state.showingAuthor) {
        ResolveState back = m_state;
        back.showingAuthor = true;
        back.error.reset();
        publish(std::move(back));
    }
}

void ResolveController::clearError()
{
    if (m_state.error) {
        ResolveState cleared = m_state;
        cleared.error.reset();
        publish(std::move(cleared));
    }
}

void ResolveController::submit(const QString &input, const QString &cacheMode)
{
    // The task is not awaited; it runs on by itself. resolve() takes its arguments by value
    // because the caller's strings may be gone once it first suspends.
    resolve(input, cacheMode::parse(cacheMode));
}

// The loader holds the repository by reference and uses it whenever it runs, so the repository
// must outlive this provider. The same holds for CookieStatusProvider.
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

