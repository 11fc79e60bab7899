// How a row of the lookup history reads: the short badge, the title and the line beneath it.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace historyformat {
// "#" and the last three characters of the ID (all of a shorter one).
QString badge(const QString &pixivId);
// The title, or "Pixiv #id" without one.
QString title(const QString &pixivId, const QString &title);
// "MM-dd HH:mm" in local time; a time without a zone counts as local. "" when it does not parse.
QString time(const QString &isoTime);
// The author and the time, whichever are there, joined by " · ".
QString subtitle(const QString &authorName, const QString &isoTime);
} // namespace historyformat

// The same for QML, which holds an item in the service's JSON shape.
class HistoryFormat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString badge(const QVariantMap &item) const;
    Q_INVOKABLE QString title(const QVariantMap &item) const;
    Q_INVOKABLE QString subtitle(const QVariantMap &item) const;
};
