// The remote configuration document: where the service lives, where to sign in, and what the newest
// desktop build is. Parsing is lenient about unknown or malformed members and strict about the whole.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The service address used when neither the network nor the cache gives one: the local reference
// service on the loopback host.
inline constexpr const char *kBuiltInBackendBaseUrl = "http://127.0.0.1:3011";

struct PlatformUpdateConfig {
    QString version;
    QString downloadUrl;
    QStringList changelog;
    bool forceUpdate = false;
    QString sha256;

    bool isConfigured() const { return !version.isEmpty() && !downloadUrl.isEmpty(); }

    static PlatformUpdateConfig fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const PlatformUpdateConfig &) const = default;
};

struct AppRemoteConfig {
    QString backendBaseUrl = QString::fromLatin1(kBuiltInBackendBaseUrl);
    QString loginUrl;
    // A web page that signs in for a quick login when the main application is not installed; it takes
    // the same query as the hand-over link. Empty when the document names none.
    QString ssoAuthorizeUrl;
    PlatformUpdateConfig windows;
    bool fromCache = true;
    // No document at all: the values above as built in, not read from the network or the cache.
    bool builtIn = true;

    // Throws FormatError: "远程配置为空", the JSON reader's error, or "远程配置必须是 JSON 对象".
    static AppRemoteConfig fromText(const QString &text, bool fromCache = false);
    static AppRemoteConfig fallback() { return {}; }
    // Where the configuration in force came from: "remote" (fetched now), "cache" (the last good
    // document, kept from an earlier run) or "builtIn".
    QString source() const;
    // The document's member names, plus "fromCache" and "source".
    QJsonObject toJson() const;

    bool operator==(const AppRemoteConfig &) const = default;
};

namespace remoteconfig {
// True for https URLs, and for plain http to the hosts a developer runs a service on.
bool isAcceptableUrl(const QString &url);
} // namespace remoteconfig
