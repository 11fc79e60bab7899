/*
 * Builds the texts of a history row from plain strings. The HistoryFormat methods only unpack the
 * QML map and call the free functions; a missing key arrives there as an empty string, which
 * brings the fallback title or drops that part of the subtitle.
 */
#include "features/history/history_format.h"

#include <QDateTime>
#include <QStringList>

namespace historyformat {

QString badge(const QString &pixivId)
{
    return QLatin1Char('#') + pixivId.right(3);
}

QString title(const QString &pixivId, const QString &title)
{
    return title.isEmpty() ? QStringLiteral("Pixiv #") + pixivId : title;
}

QString time(const QString &isoTime)
{
    // Qt reads a date-time without an offset as local time, one with "Z" or an offset in that zone.
    const QDateTime parsed = QDateTime::fromString(isoTime.trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid())
        return {};
    // At UTC+8, "2024-01-31T20:30:00Z" becomes "02-01 04:30"; the year is not shown.
    return parsed.toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

QString subtitle(const QString &authorName, const QString &isoTime)
{
    QStringList parts;
    if (!authorName.isEmpty())
        parts << authorName;
    // Only parts with text enter the list, so the separator never stands alone, and without author
    // and time the result is empty.
    if (const QString when = time(isoTime); !when.isEmpty())
        parts << when;
    return parts.join(QStringLiteral(" · "));
}

} // namespace historyformat

QString HistoryFormat::badge(const QVariantMap &item) const
{
    return historyformat::badge(item.value(QStringLiteral("pixivId")).toString());
}

QString HistoryFormat::title(const QVariantMap &item) const
{
    return historyformat::title(item.value(QStringLiteral("pixivId")).toString(),
                                item.value(QStringLiteral("title")).toString());
}

QString HistoryFormat::subtitle(const QVariantMap &item) const
{
    return historyformat::subtitle(item.value(QStringLiteral("authorName")).toString(),
                                   item.value(QStringLiteral("lastUsedAt")).toString());
}
