// Small readers and writers shared by the decoders of service answers and of the configuration document.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace json {

// The text form of a JSON value: strings unchanged, integers as decimal digits, other numbers in their
// shortest form, booleans as "true"/"false", objects and arrays as compact JSON. Null and undefined give
// no value.
std::optional<QString> textForm(const QJsonValue &value);

// A member that is present and not null.
inline bool isPresent(const QJsonValue &value)
{
    return !value.isNull() && !value.isUndefined();
}

// A JSON string that holds more than white space, trimmed.
std::optional<QString> nonBlankString(const QJsonValue &value);

// Writers for the records' JSON forms: a member without a value is left out.
inline void putIfSet(QJsonObject &object, const QString &key, const std::optional<QString> &value)
{
    if (value)
        object.insert(key, *value);
}

template <typename List> QJsonArray arrayOf(const List &items)
{
    QJsonArray array;
    for (const auto &item : items)
        array.append(item.toJson());
    return array;
}

} // namespace json
