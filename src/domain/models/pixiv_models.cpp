#include "domain/models/pixiv_models.h"

#include "core/utils/json_read.h"
#include "domain/models/decode_error.h"

PixivTag PixivTag::fromJson(const QJsonObject &object)
{
    PixivTag tag;
    tag.name = decode::text(object, u"name");
    tag.translation = decode::optionalText(object, u"translation");
    return tag;
}

PixivPage PixivPage::fromJson(const QJsonObject &object)
{
    PixivPage page;
    page.pageIndex = decode::integer(object, u"pageIndex");
    page.width = decode::integer(object, u"width");
    page.height = decode::integer(object, u"height");
    page.previewUrl = decode::text(object, u"previewUrl");
    page.downloadUrl = decode::text(object, u"downloadUrl");
    return page;
}

PixivArtwork PixivArtwork::fromJson(const QJsonObject &object)
{
    PixivArtwork artwork;
    artwork.pixivId = decode::text(object, u"pixivId");
    artwork.title = decode::text(object, u"title", artwork.title);
    const QJsonObject author = decode::optionalObject(object, u"author");
    artwork.authorName = decode::text(author, u"name", artwork.authorName);
    artwork.tags = decode::list<PixivTag>(object, u"tags");
    artwork.pages = decode::list<PixivPage>(object, u"pages");
    return artwork;
}

HistoryItem HistoryItem::fromJson(const QJsonObject &object)
{
    HistoryItem item;
    item.pixivId = decode::text(object, u"pixivId");
    item.lastUsedAt = decode::text(object, u"lastUsedAt");
    item.title = decode::optionalText(object, u"title");
    item.authorName = decode::optionalText(object, u"authorName");
    return item;
}

PixivCookieStatus PixivCookieStatus::fromJson(const QJsonObject &object)
{
    PixivCookieStatus status;
    status.bound = decode::flag(object, u"bound");
    status.pixivUserId = decode::optionalText(object, u"pixivUserId");
    status.pixivUserName = decode::optionalText(object, u"pixivUserName");
    status.cookieFingerprint = decode::optionalText(object, u"cookieFingerprint");
    return status;
}

QJsonObject PixivTag::toJson() const
{
    QJsonObject object{{QStringLiteral("name"), name}};
    json::putIfSet(object, QStringLiteral("translation"), translation);
    return object;
}

QJsonObject PixivPage::toJson() const
{
    return {{QStringLiteral("pageIndex"), pageIndex},
            {QStringLiteral("width"), width},
            {QStringLiteral("height"), height},
            {QStringLiteral("previewUrl"), previewUrl},
            {QStringLiteral("downloadUrl"), downloadUrl}};
}

QJsonObject PixivArtwork::toJson() const
{
    return {{QStringLiteral("pixivId"), pixivId},
            {QStringLiteral("title"), title},
            {QStringLiteral("author"), QJsonObject{{QStringLiteral("name"), authorName}}},
            {QStringLiteral("tags"), json::arrayOf(tags)},
            {QStringLiteral("pages"), json::arrayOf(pages)}};
}

QJsonObject HistoryItem::toJson() const
{
    QJsonObject object{{QStringLiteral("pixivId"), pixivId}, {QStringLiteral("lastUsedAt"), lastUsedAt}};
    json::putIfSet(object, QStringLiteral("title"), title);
    json::putIfSet(object, QStringLiteral("authorName"), authorName);
    return object;
}

QJsonObject PixivCookieStatus::toJson() const
{
    QJsonObject object{{QStringLiteral("bound"), bound}};
    json::putIfSet(object, QStringLiteral("pixivUserId"), pixivUserId);
    json::putIfSet(object, QStringLiteral("pixivUserName"), pixivUserName);
    json::putIfSet(object, QStringLiteral("cookieFingerprint"), cookieFingerprint);
    return object;
}
