/*
 * Rebuilds the user from a QML map for each call and passes it to the same free functions that C++
 * callers use. One trimming helper decides whether there is a picture address, so hasPicture() and
 * avatarPictureUrl() agree on blank ones.
 */
#include "features/auth/avatars.h"

#include "core/config/app_remote_config.h"
#include "core/network/api_url.h"
#include "domain/models/auth_models.h"

#include <QJsonObject>
#include <QTextBoundaryFinder>

namespace {

AppUser userOf(const QVariantMap &map)
{
    return AppUser::fromJson(QJsonObject::fromVariantMap(map));
}

QString trimmedAddress(const AppUser &user)
{
    return user.avatarUrl.value_or(QString()).trimmed();
}

} // namespace

QString avatarLetter(const QString &displayName)
{
    const QString name = displayName.trimmed();
    if (name.isEmpty())
        return QStringLiteral("?");
    // Cutting at a grapheme boundary counts code units, not characters: "e" followed by a
    // combining accent ends at 2, and both units are kept.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : name.size()).toUpper();
}

QString avatarPictureUrl(const AppUser &user, const AppRemoteConfig &config)
{
    const QString address = trimmedAddress(user);
    if (address.isEmpty())
        return {};
    const QString base = config.loginUrl.isEmpty() ? config.backendBaseUrl : config.loginUrl;
    return resolveApiUrl(base, address);
}

QString Avatars::letter(const QVariantMap &user) const
{
    return avatarLetter(userOf(user).displayName());
}

QString Avatars::displayName(const QVariantMap &user) const
{
    return userOf(user).displayName();
}

bool Avatars::hasPicture(const QVariantMap &user) const
{
    return !trimmedAddress(userOf(user)).isEmpty();
}

QString Avatars::pictureUrl(const QVariantMap &user, const QVariantMap &config) const
{
    // Only these two fields are filled, since avatarPictureUrl() reads no others; a missing key
    // gives an empty string.
    AppRemoteConfig remote;
    remote.backendBaseUrl = config.value(QStringLiteral("backendBaseUrl")).toString();
    remote.loginUrl = config.value(QStringLiteral("loginUrl")).toString();
    return avatarPictureUrl(userOf(user), remote);
}
