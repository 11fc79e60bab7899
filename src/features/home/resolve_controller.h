// Turns what the user typed (a PID or an artwork link) into an artwork by asking the service, and
// publishes the artwork on screen, whether a lookup runs, and the last failure. A pasted list of works
// shows its first and is kept for saving them all; an author's link shows the author's works.
#pragma once

#include "core/state/async_value.h"
#include "domain/models/cache_mode.h"
#include "domain/models/pixiv_models.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantMap>
#include <optional>

class VeltoPidRepository;

class ResolveState {
    Q_GADGET
    Q_PROPERTY(bool hasArtwork READ hasArtwork)
    Q_PROPERTY(QVariantMap artwork READ artworkMap)
    Q_PROPERTY(bool loading MEMBER loading)
    Q_PROPERTY(QString error READ errorText)
    Q_PROPERTY(bool hasError READ hasError)
    Q_PROPERTY(QStringList entries MEMBER entries)
    Q_PROPERTY(bool hasAuthor READ hasAuthor)
    Q_PROPERTY(QVariantMap author READ authorMap)
    Q_PROPERTY(bool showingAuthor MEMBER showingAuthor)
    Q_PROPERTY(bool loadingMore MEMBER loadingMore)

public:
    std::optional<PixivArtwork> artwork;
    bool loading = false;
    std::optional<QString> error;
    // The works of the last submission when it held more than one, in order; empty otherwise.
    QStringList entries;
    // The author's works looked up last, as many slices as were asked for.
    std::optional<PixivAuthorWorks> author;
    // The author's works are on screen rather than the artwork.
    bool showingAuthor = false;
    // The next slice of the author's works is being asked for.
    bool loadingMore = false;

    bool hasArtwork() const { return artwork.has_value(); }
    QVariantMap artworkMap() const;
    bool hasAuthor() const { return author.has_value(); }
    QVariantMap authorMap() const;
    QString errorText() const { return error.value_or(QString()); }
    bool hasError() const { return error.has_value(); }

    bool operator==(const ResolveState &) const = default;
};

class ResolveController : public QObject {
    Q_OBJECT
    Q_PROPERTY(ResolveState state READ state NOTIFY stateChanged)
    // The artwork of the state on its own (an empty map for none), announced only when it changes, so
    // that the page grid is not rebuilt when a lookup merely starts or fails.
    Q_PROPERTY(QVariantMap artwork READ artworkMap NOTIFY artworkChanged)
    // The same for the author's works on record (an empty map for none).
    Q_PROPERTY(QVariantMap author READ authorMap NOTIFY authorChanged)

public:
    static inline const QString kEmptyInput = QStringLiteral("请输入 Pixiv PID 或作品链接");

    // `history` is invalidated after every successful lookup: the service has just extended it.
    ResolveController(VeltoPidRepository &repository, AsyncValue &history, QObject *parent = nullptr);

    const ResolveState &state() const { return m_state; }

    // Never fails: every outcome goes into the state.
    QCoro::Task<> resolve(QString input, CacheMode cacheMode);

    // Drops the failure on screen (a sign-in answers the one that asked for it); the artwork stays.
    void clearError();

    // The interface's action; the mode is the API value ("temporary", "none", "keep").
    Q_INVOKABLE void submit(const QString &input, const QString &cacheMode);
    // Asks for the next slice of the author's works on screen.
    QCoro::Task<> loadMoreWorks();
    Q_INVOKABLE void loadMore() { loadMoreWorks(); }
    // Back to the author's works from one of them.
    Q_INVOKABLE void showAuthor();

    QVariantMap artworkMap() const { return m_artworkMap; }
    QVariantMap authorMap() const { return m_authorMap; }

signals:
    void stateChanged();
    void artworkChanged();
    void authorChanged();

private:
    void publish(ResolveState state);
    QCoro::Task<> lookUpAuthor(QString authorId, ResolveState started);

    VeltoPidRepository &m_repository;
    AsyncValue &m_history;
    ResolveState m_state;
    QVariantMap m_artworkMap;
    QVariantMap m_authorMap;
};

// The signed-in user's recent lookups, as the service keeps them: a list in the service's JSON shape.
class HistoryProvider : public AsyncValue {
    Q_OBJECT
public:
    explicit HistoryProvider(VeltoPidRepository &repository, QObject *parent = nullptr);
};

// Whether a Pixiv cookie is bound to the account, in the service's JSON shape.
class CookieStatusProvider : public AsyncValue {
    Q_OBJECT
public:
    explicit CookieStatusProvider(VeltoPidRepository &repository, QObject *parent = nullptr);
};
