/*
 * Converts advertising slots between the service's JSON and the client's records.
 * AdConfig::fromJson has the list reader decode each object entry through AdItem::fromJson and
 * then drops the items without an id or content. Encoding uses the same member names, so its
 * output can be decoded again.
 */
#include "domain/models/ad_models.h"

#include "core/utils/json_read.h"
#include "domain/models/decode_error.h"

namespace {

// A bare link would render as an empty slot, so it does not count as content.
bool hasContent(const AdItem &item)
{
    // Testing only whether the optionals hold a value is enough for decoded items, because
    // trimmedText turns a blank string into no value.
    return !item.id.isEmpty() && (item.imageUrl || item.title || item.text);
}

} // namespace

AdItem AdItem::fromJson(const QJsonObject &object)
{
    AdItem item;
    item.id = decode::text(object, u"id").trimmed();
    item.imageUrl = decode::trimmedText(object, u"imageUrl");
    item.linkUrl = decode::trimmedText(object, u"linkUrl");
    item.title = decode::trimmedText(object, u"title");
    item.text = decode::trimmedText(object, u"text");
    return item;
}

AdConfig AdConfig::fromJson(const QJsonObject &object)
{
    AdConfig config;
    config.adEnabled = decode::flag(object, u"adEnabled");
    config.adItems = decode::list<AdItem>(object, u"adItems");
    config.adItems.removeIf([](const AdItem &item) { return !hasContent(item); });
    return config;
}

QJsonObject AdItem::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id}};
    json::putIfSet(object, QStringLiteral("imageUrl"), imageUrl);
    json::putIfSet(object, QStringLiteral("linkUrl"), linkUrl);
    json::putIfSet(object, QStringLiteral("title"), title);
    json::putIfSet(object, QStringLiteral("text"), text);
    return object;
}

QJsonObject AdConfig::toJson() const
{
    return {{QStringLiteral("adEnabled"), adEnabled}, {QStringLiteral("adItems"), json::arrayOf(adItems)}};
}
