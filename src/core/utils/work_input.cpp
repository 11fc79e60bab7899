/*
 * Interprets typed or pasted text in two independent ways: as a list of entries, or as a link to
 * an author's page. The link reader works in a fixed order: it completes the scheme, checks the
 * host, drops a language segment and then matches the path. Text that fits none of the forms gives
 * no value instead of an error.
 */
#include "core/utils/work_input.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

namespace workinput {

QStringList split(const QString &text)
{
    // The Unicode option lets \s match wide spaces such as U+3000 too.
    static const QRegularExpression separators(QStringLiteral("[\\s,，、]+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QStringList entries;
    QSet<QString> seen;
    for (const QString &piece : text.split(separators, Qt::SkipEmptyParts)) {
        // The limit counts distinct entries, since repeats do not lengthen the list.
        if (entries.size() >= kMaxEntries)
            break;
        if (!seen.contains(piece)) {
            seen.insert(piece);
            entries.append(piece);
        }
    }
    return entries;
}

namespace {

// Compares the whole host, so other subdomains are refused.
bool isPixivHost(const QString &host)
{
    const QString lower = host.toLower();
    return lower == u"pixiv.net" || lower == u"www.pixiv.net";
}

bool isId(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,12}$"));
    return digits.match(text).hasMatch();
}

} // namespace

std::optional<QString> authorId(const QString &text)
{
    QString trimmed = text.trimmed();
    // A link typed without its scheme, as browsers show them.
    if (trimmed.startsWith(u"pixiv.net/", Qt::CaseInsensitive) ||
        trimmed.startsWith(u"www.pixiv.net/", Qt::CaseInsensitive))
        trimmed.prepend(QStringLiteral("https://"));
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || !isPixivHost(url.host()))
        return std::nullopt;
    // Skipping empty parts makes a closing slash harmless: "/en/users/123/" gives en, users, 123,
    // and then users, 123 once the language is dropped.
    QStringList segments = url.path().split(u'/', Qt::SkipEmptyParts);
    // A language segment before the page: /en/users/ID.
    if (!segments.isEmpty() && segments.constFirst().size() == 2 && segments.constFirst() != u"id")
        segments.removeFirst();
    if (segments.size() >= 2 && segments.size() <= 3 && segments[0] == u"users" && isId(segments[1])) {
        if (segments.size() == 2)
            return segments[1];
        // A third segment must be one of these tabs; any other page under the author gives no
        // value.
        static const QStringList tabs = {QStringLiteral("artworks"), QStringLiteral("illustrations"),
                                         QStringLiteral("manga")};
        if (tabs.contains(segments[2]))
            return segments[1];
        return std::nullopt;
    }
    if (segments.size() == 1 && (segments[0] == u"member.php" || segments[0] == u"member_illust.php")) {
        const QUrlQuery query(url);
        // member_illust.php with an illust_id is a work, not its author.
        if (query.hasQueryItem(QStringLiteral("illust_id")))
            return std::nullopt;
        // A missing id reads as an empty string, which isId() refuses.
        const QString id = query.queryItemValue(QStringLiteral("id"));
        if (isId(id))
            return id;
    }
    return std::nullopt;
}

} // namespace workinput
