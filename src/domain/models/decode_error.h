// The error raised when a record from the service does not have the expected shape, and the member
// readers that the record decoders share so that every record treats odd values the same way.
#pragma once

#include "core/utils/format_error.h"
#include "core/utils/json_read.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>
#include <cmath>
#include <limits>
#include <optional>

// Its message is the sentence a user sees; the member and the problem are for the log.
class DecodeError : public FormatError {
public:
    static inline const QString kMessage = QStringLiteral("服务返回的数据无法识别，请稍后重试");

    // member names where the problem sits ("token", "pages[2].width"); problem says what is wrong.
    DecodeError(const QString &member, const QString &problem)
        : FormatError(kMessage)
        , m_member(member)
        , m_problem(problem)
    {}

    const QString &member() const noexcept { return m_member; }
    const QString &problem() const noexcept { return m_problem; }
    // For the log, e.g. "pages" must be an array.
    QString detail() const { return QStringLiteral("\"%1\" %2").arg(m_member, m_problem); }

    // The same problem seen from the enclosing record, e.g. "width" inside "pages[2]".
    DecodeError within(const QString &outer) const { return DecodeError(outer + u'.' + m_member, m_problem); }

private:
    QString m_member;
    QString m_problem;
};

namespace decode {

// Text form of the member; missing or null gives the fallback.
inline QString text(const QJsonObject &object, QStringView key, const QString &fallback = {})
{
    return json::textForm(object.value(key)).value_or(fallback);
}

// Text form of the member, kept as sent; missing or null gives no value.
inline std::optional<QString> optionalText(const QJsonObject &object, QStringView key)
{
    return json::textForm(object.value(key));
}

// Text form of the member, trimmed; missing, null or blank gives no value.
inline std::optional<QString> trimmedText(const QJsonObject &object, QStringView key)
{
    const std::optional<QString> value = json::textForm(object.value(key));
    if (!value)
        return std::nullopt;
    QString trimmed = value->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// A member that has to be a JSON string.
inline QString strictText(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!json::isPresent(value))
        throw DecodeError(key.toString(), QStringLiteral("is missing"));
    if (!value.isString())
        throw DecodeError(key.toString(), QStringLiteral("must be a string"));
    return value.toString();
}

// A JSON number with any fraction cut toward zero; missing or null gives 0.
inline qint64 integer(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!json::isPresent(value))
        return 0;
    if (!value.isDouble())
        throw DecodeError(key.toString(), QStringLiteral("must be a number"));

    // Out-of-range values saturate instead of overflowing the cast.
    const double cut = std::trunc(value.toDouble());
    qint64 approx = 0;
    if (std::isnan(cut))
        approx = 0;
    else if (cut >= 9223372036854775808.0)
        approx = std::numeric_limits<qint64>::max();
    else if (cut < -9223372036854775808.0)
        approx = std::numeric_limits<qint64>::min();
    else
        approx = static_cast<qint64>(cut);
    // Whole numbers parsed as integers stay exact beyond what a double holds.
    return value.toInteger(approx);
}

// True only for JSON true; strings such as "true" do not count.
inline bool flag(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isBool() && value.toBool();
}

// A member that may be an object, null or missing; the last two read as an empty object.
inline QJsonObject optionalObject(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!json::isPresent(value))
        return {};
    if (!value.isObject())
        throw DecodeError(key.toString(), QStringLiteral("must be an object"));
    return value.toObject();
}

// A member that has to be an object.
inline QJsonObject requiredObject(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!json::isPresent(value))
        throw DecodeError(key.toString(), QStringLiteral("is missing"));
    if (!value.isObject())
        throw DecodeError(key.toString(), QStringLiteral("must be an object"));
    return value.toObject();
}

// An array of records; missing or null is empty, and entries that are not objects are passed over
// so one stray value does not cost the whole list.
template <typename T> QList<T> list(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!json::isPresent(value))
        return {};
    if (!value.isArray())
        throw DecodeError(key.toString(), QStringLiteral("must be an array"));

    const QJsonArray array = value.toArray();
    QList<T> records;
    records.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue entry = array.at(i);
        if (!entry.isObject())
            continue;
        try {
            records.append(T::fromJson(entry.toObject()));
        } catch (const DecodeError &error) {
            throw error.within(QStringLiteral("%1[%2]").arg(key).arg(i));
        }
    }
    return records;
}

} // namespace decode
