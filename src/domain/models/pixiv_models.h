// Pixiv artworks as the service resolves them, the user's lookup history and the bound Pixiv cookie.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

struct PixivTag {
    QString name;
    std::optional<QString> translation;

    static PixivTag fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const PixivTag &) const = default;
};

struct PixivPage {
    qint64 pageIndex = 0;
    qint64 width = 0;
    qint64 height = 0;
    QString previewUrl;
    QString downloadUrl;

    static PixivPage fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const PixivPage &) const = default;
};

struct PixivArtwork {
    QString pixivId;
    QString title = QStringLiteral("未命名作品");
    QString authorName = QStringLiteral("未知作者");
    QList<PixivTag> tags;
    QList<PixivPage> pages;
    // What the service tells besides, kept as sent for the work's information file; absent when the
    // service leaves them out.
    std::optional<QString> authorId;
    std::optional<QString> description;
    std::optional<QString> createDate;
    std::optional<QString> uploadDate;
    // "illust", "manga" or "ugoira" (an animation, whose single original is an animated picture).
    std::optional<QString> type;
    std::optional<QString> sourceUrl;

    bool isAnimated() const { return type == QStringLiteral("ugoira"); }

    static PixivArtwork fromJson(const QJsonObject &object);
    // The service's shape: the author's name under "author".
    QJsonObject toJson() const;

    bool operator==(const PixivArtwork &) const = default;
};

// One work in an author's list: enough for a cover in the grid; opening it is an ordinary lookup.
struct PixivWorkSummary {
    QString pixivId;
    QString title = QStringLiteral("未命名作品");
    qint64 pageCount = 0;
    QString type;
    QString coverUrl;

    static PixivWorkSummary fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const PixivWorkSummary &) const = default;
};

// A slice of an author's works, newest first: `works` starts at `offset` of `total`. The service
// leaves out works Pixiv no longer shows, so a slice may hold fewer than were asked for: the next one
// starts at `nextOffset`, not after the last work listed.
struct PixivAuthorWorks {
    QString authorId;
    QString authorName = QStringLiteral("未知作者");
    qint64 total = 0;
    qint64 offset = 0;
    QList<PixivWorkSummary> works;
    qint64 nextOffset = 0;

    bool hasMore() const { return nextOffset < total; }

    static PixivAuthorWorks fromJson(const QJsonObject &object);
    // The service's shape: the author under "author".
    QJsonObject toJson() const;

    bool operator==(const PixivAuthorWorks &) const = default;
};

struct HistoryItem {
    QString pixivId;
    QString lastUsedAt;
    std::optional<QString> title;
    std::optional<QString> authorName;

    static HistoryItem fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const HistoryItem &) const = default;
};

struct PixivCookieStatus {
    bool bound = false;
    std::optional<QString> pixivUserId;
    std::optional<QString> pixivUserName;
    std::optional<QString> cookieFingerprint;

    static PixivCookieStatus fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const PixivCookieStatus &) const = default;
};
