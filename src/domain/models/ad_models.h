// The advertising slots the service asks the client to show.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

struct AdItem {
    QString id;
    std::optional<QString> imageUrl;
    std::optional<QString> linkUrl;
    std::optional<QString> title;
    std::optional<QString> text;

    static AdItem fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const AdItem &) const = default;
};

struct AdConfig {
    bool adEnabled = false;
    // Only items that have an id and something to show: an image, a title or a text.
    QList<AdItem> adItems;

    static AdConfig fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const AdConfig &) const = default;
};
