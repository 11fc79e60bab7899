/*
 * Converts Pixiv artworks, author lists, lookup history and cookie status between the service's
 * JSON and the client's structs. Records that contain others decode them through decode::list,
 * which calls the element type's fromJson and adds the position to a failure, so a bad width is
 * reported as "pages[2].width". Absent members mostly become defaults or unset optionals, while a
 * wrong type for a number, list or nested object throws. The encoders repeat the names and nesting
 * the decoders read, so both sides must change together.
 */
#include "domain/models/pixiv_models.h"

#include "core/utils/json_read.h"
#include "domain/models/decode_error.h"

#include <algorithm>

PixivTag PixivTag::fromJson(const QJsonObject &object)
{
    PixivTag tag;
    tag.name = decode::text(object, u"name");
    // Stays unset when missing or null, so a tag without a translation differs from one whose
    // translation is an empty string.
    tag.translation = decode::optionalText(object, u"translation");
    return tag;
}

PixivPage PixivPage::fromJson(const QJsonObject &object)
{
    PixivPage page;
    // The three numbers read as 0 when missing or null, so a width of 0 can mean that none was
    // sent. A string such as "1200" throws and fails the enclosing artwork.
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
    // The placeholder set by the struct is passed as the fallback, so it survives a missing or
    // null title.
    artwork.title = decode::text(object, u"title", artwork.title);
    // A missing or null author reads as an empty object: the name keeps its placeholder and
    // authorId stays unset. An author sent as a plain string throws.
    const QJsonObject author = decode::optionalObject(object, u"author");
    artwork.authorName = decode::text(author, u"name", artwork.authorName);
    artwork.tags = decode::list<PixivTag>(object, u"tags");
    // Entries that are not objects are skipped, so a position in this list can differ from the one
    // in the JSON: an array of page, null, page gives two records. A page that is an object with a
    // malformed number fails the whole artwork.
    artwork.pages = decode::list<PixivPage>(object, u"pages");
    artwork.authorId = decode::optionalText(author, u"id");
    artwork.description = decode::optionalText(object, u"description");
    artwork.createDate = decode::optionalText(object, u"createDate");
    artwork.uploadDate = decode::optionalText(object, u"uploadDate");
    artwork.type = decode::optionalText(object, u"type");
    artwork.sourceUrl = decode::optionalText(object, u"sourceUrl");
    return artwork;
}

PixivWorkSummary PixivWorkSummary::fromJson(const QJsonObject &object)
{
    PixivWorkSummary work;
    work.pixivId = decode::text(object, u"pixivId");
    work.title = decode::text(object, u"title", work.title);
    work.pageCount = decode::integer(object, u"pageCount");
    // A plain string here, so a missing type becomes empty, whereas PixivArtwork leaves it unset.
    work.type = decode::text(object, u"type");
    work.coverUrl = decode::text(object, u"coverUrl");
    return work;
}

PixivAuthorWorks PixivAuthorWorks::fromJson(const QJsonObject &object)
{
    PixivAuthorWorks author;
    const QJsonObject who = decode::optionalObject(object, u"author");
    author.authorId = decode::text(who, u"id");
    author.authorName = decode::text(who, u"name", author.authorName);
    author.total = decode::integer(object, u"total");
    author.offset = decode::integer(object, u"offset");
    // Has to be decoded before the two bounds below, which count the records kept, not the entries
    // sent. With offset 48, 40 records and a total of 60, total becomes 88; a missing nextOffset
    // also becomes 88, and hasMore() is then false.
    author.works = decode::list<PixivWorkSummary>(object, u"works");
    // A count below what was listed would hide works that are there.
    author.total = std::max(author.total, author.offset + qint64(author.works.size()));
    // The service does not say where the next slice starts; whoever asked knows (see authorWorks).
    author.nextOffset = std::max(decode::integer(object, u"nextOffset"), author.offset + qint64(author.works.size()));
    return author;
}

HistoryItem HistoryItem::fromJson(const QJsonObject &object)
{
    HistoryItem item;
    item.pixivId = decode::text(object, u"pixivId");
    // Kept as the text received; it is not parsed or checked as a date.
    item.lastUsedAt = decode::text(object, u"lastUsedAt");
    item.title = decode::optionalText(object, u"title");
    item.authorName = decode::optionalText(object, u"authorName");
    return item;
}

PixivCookieStatus PixivCookieStatus::fromJson(const QJsonObject &object)
{
    PixivCookieStatus status;
    // A missing member, null or the number 1 reads as not bound. The members below are read
    // whatever this flag says.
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
    // All five members are written even at their defaults, so a size that was missing on input is
    // written as 0 and reads back as 0.
    return {{QStringLiteral("pageIndex"), pageIndex},
            {QStringLiteral("width"), width},
            {QStringLiteral("height"), height},
            {QStringLiteral("previewUrl"), previewUrl},
            {QStringLiteral("downloadUrl"), downloadUrl}};
}

QJsonObject PixivArtwork::toJson() const
{
    // The name is written even when it is the placeholder, so after a round trip an author without
    // a name looks like one the service named that way.
    QJsonObject author{{QStringLiteral("name"), authorName}};
    // The id goes inside "author", where fromJson looks for it; at the top level it would be lost
    // on reading.
    json::putIfSet(author, QStringLiteral("id"), authorId);
    QJsonObject object{{QStringLiteral("pixivId"), pixivId},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("author"), author},
                       {QStringLiteral("tags"), json::arrayOf(tags)},
                       {QStringLiteral("pages"), json::arrayOf(pages)}};
    json::putIfSet(object, QStringLiteral("description"), description);
    json::putIfSet(object, QStringLiteral("createDate"), createDate);
    json::putIfSet(object, QStringLiteral("uploadDate"), uploadDate);
    json::putIfSet(object, QStringLiteral("type"), type);
    json::putIfSet(object, QStringLiteral("sourceUrl"), sourceUrl);
    return object;
}

QJsonObject PixivWorkSummary::toJson() const
{
    return {{QStringLiteral("pixivId"), pixivId},
            {QStringLiteral("title"), title},
            {QStringLiteral("pageCount"), pageCount},
            {QStringLiteral("type"), type},
            {QStringLiteral("coverUrl"), coverUrl}};
}

QJsonObject PixivAuthorWorks::toJson() const
{
    // total and nextOffset go out as adjusted by fromJson. Decoding them again changes nothing,
    // since both already reach the end of the listed works.
    return {{QStringLiteral("author"),
             QJsonObject{{QStringLiteral("id"), authorId}, {QStringLiteral("name"), authorName}}},
            {QStringLiteral("total"), total},
            {QStringLiteral("offset"), offset},
            {QStringLiteral("nextOffset"), nextOffset},
            {QStringLiteral("works"), json::arrayOf(works)}};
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
    // The flag is always written, while unset details are left out and so read back as unset.
    QJsonObject object{{QStringLiteral("bound"), bound}};
    json::putIfSet(object, QStringLiteral("pixivUserId"), pixivUserId);
    json::putIfSet(object, QStringLiteral("pixivUserName"), pixivUserName);
    json::putIfSet(object, QStringLiteral("cookieFingerprint"), cookieFingerprint);
    return object;
}
