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

    static PixivArtwork fromJson(const QJsonObject &object);
    // The service's shape: the author's name under "author".
    QJsonObject toJson() const;

    bool operator==(const PixivArtwork &) const = default;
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
