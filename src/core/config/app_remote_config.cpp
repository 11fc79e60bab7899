/*
 * Turns the text of the configuration document into an AppRemoteConfig, and configurations back
 * into JSON. fromText throws FormatError for a blank text, for invalid JSON and for a top level
 * that is not an object. Below that level the small readers swap an unusable member for a fallback
 * or an empty value, so one bad member does not cost the others. The code keeps no state: a result
 * depends only on the text and the fromCache flag.
 */
#include "core/config/app_remote_config.h"

#include "core/network/api_url.h"
#include "core/utils/format_error.h"
#include "core/utils/json_read.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <initializer_list>
#include <optional>

namespace {

// The first key whose value is a non-blank string, trimmed.
std::optional<QString> firstString(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        if (auto text = json::nonBlankString(object.value(QLatin1String(key))))
            return text;
    }
    return std::nullopt;
}

// A URL member: the first usable string when it is acceptable, else the fallback.
QString urlMember(const QJsonObject &object, std::initializer_list<const char *> keys,
                  const QString &fallback)
{
    const std::optional<QString> candidate = firstString(object, keys);
    const QString url = candidate && remoteconfig::isAcceptableUrl(*candidate) ? *candidate : fallback;
    return withoutTrailingSlash(url);
}

QString trimmedText(const QJsonValue &value)
{
    return json::textForm(value).value_or(QString()).trimmed();
}

// The first of the keys that is present and not null.
QJsonValue firstPresent(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (json::isPresent(value))
            return value;
    }
    return QJsonValue(QJsonValue::Undefined);
}

QStringList changelogLines(const QJsonValue &value)
{
    // An array gives one entry per element, without splitting it at line breaks, while a string is
    // split at each one. Blank entries are dropped either way: "a\r\n\n b" becomes "a" and "b".
    QStringList lines;
    auto add = [&lines](const QString &line) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    };
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray()) {
            if (auto text = json::textForm(element))
                add(*text);
        }
    } else if (value.isString()) {
        // Trimming each piece also drops the CR of CR LF line breaks.
        for (const QString &piece : value.toString().split(u'\n'))
            add(piece);
    }
    return lines;
}

} // namespace

namespace remoteconfig {

bool isAcceptableUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // A text without a scheme, such as "example.com/x", still parses as a valid relative URL, so
    // the empty host is what rules it out.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return true;
    if (scheme != u"http")
        return false;
    const QString host = url.host().toLower();
    return host == u"localhost" || host == u"10.0.2.2" || host.startsWith(u"192.168.");
}

} // namespace remoteconfig

PlatformUpdateConfig PlatformUpdateConfig::fromJson(const QJsonObject &object)
{
    PlatformUpdateConfig update;
    update.version = trimmedText(object.value(QLatin1String("version")));
    update.downloadUrl = trimmedText(firstPresent(object, {"downloadUrl", "url"}));
    update.changelog = changelogLines(firstPresent(object, {"changelog", "changes"}));
    // The comparison with a JSON true is strict: the string "true" or the number 1 does not force
    // an update. Either spelling is enough on its own.
    update.forceUpdate = object.value(QLatin1String("forceUpdate")) == QJsonValue(true) ||
                         object.value(QLatin1String("force")) == QJsonValue(true);
    update.sha256 = trimmedText(object.value(QLatin1String("sha256"))).toLower();
    return update;
}

AppRemoteConfig AppRemoteConfig::fromText(const QString &text, bool fromCache)
{
    if (text.trimmed().isEmpty())
        throw FormatError(QStringLiteral("远程配置为空"));

    const QByteArray utf8 = text.toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError) {
        // Qt's reader takes only objects and arrays at the top; a lone string or number is still JSON.
        QJsonParseError wrapped;
        // The text failed as a document, so it is tried again as an array element: "abc" in quotes
        // parses as ["abc"] and gets the "must be an object" message. The position reported
        // further down comes from the first parse, so the added bracket does not shift it; it
        // counts UTF-8 bytes, not characters.
        QJsonDocument::fromJson('[' + utf8 + ']', &wrapped);
        if (wrapped.error == QJsonParseError::NoError)
            throw FormatError(QStringLiteral("远程配置必须是 JSON 对象"));
        throw FormatError(QStringLiteral("远程配置不是有效的 JSON：%1（位置 %2）")
                              .arg(error.errorString())
                              .arg(error.offset));
    }
    if (!document.isObject())
        throw FormatError(QStringLiteral("远程配置必须是 JSON 对象"));
    const QJsonObject root = document.object();

    AppRemoteConfig config;
    config.backendBaseUrl = urlMember(root, {"backendBaseUrl", "backendUrl", "apiBaseUrl"},
                                      QString::fromLatin1(kBuiltInBackendBaseUrl));
    config.loginUrl = urlMember(root, {"loginUrl", "loginApiUrl", "loginBaseUrl"}, QString());
    config.ssoAuthorizeUrl = urlMember(root, {"ssoAuthorizeUrl"}, QString());

    QJsonValue windows = root.value(QLatin1String("windows"));
    const QJsonValue updates = root.value(QLatin1String("updates"));
    // updates.windows wins over a top-level windows as soon as it is present and not null, even
    // when it is no object; the update details then stay empty instead of coming from the top
    // level.
    if (updates.isObject() && json::isPresent(updates.toObject().value(QLatin1String("windows"))))
        windows = updates.toObject().value(QLatin1String("windows"));
    if (windows.isObject())
        config.windows = PlatformUpdateConfig::fromJson(windows.toObject());

    // Both flags take part in operator==, so the same document read from the cache and later
    // fetched counts as a changed configuration.
    config.fromCache = fromCache;
    config.builtIn = false;
    return config;
}

QJsonObject PlatformUpdateConfig::toJson() const
{
    return {{QStringLiteral("version"), version},
            {QStringLiteral("downloadUrl"), downloadUrl},
            {QStringLiteral("changelog"), QJsonArray::fromStringList(changelog)},
            {QStringLiteral("forceUpdate"), forceUpdate},
            {QStringLiteral("sha256"), sha256}};
}

QString AppRemoteConfig::source() const
{
    // builtIn has to be tested first, because a default-constructed configuration also has
    // fromCache set and would otherwise report "cache".
    if (builtIn)
        return QStringLiteral("builtIn");
    return fromCache ? QStringLiteral("cache") : QStringLiteral("remote");
}

QJsonObject AppRemoteConfig::toJson() const
{
    return {{QStringLiteral("backendBaseUrl"), backendBaseUrl},
            {QStringLiteral("loginUrl"), loginUrl},
            {QStringLiteral("ssoAuthorizeUrl"), ssoAuthorizeUrl},
            {QStringLiteral("fromCache"), fromCache},
            {QStringLiteral("source"), source()},
            {QStringLiteral("windows"), windows.toJson()}};
}
