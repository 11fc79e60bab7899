// What a user's avatar shows: the picture's address and, in its place when there is none, one letter.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

struct AppRemoteConfig;
struct AppUser;

// The first user-perceived character of the trimmed display name, upper-cased, so that an emoji
// sequence, a flag or a letter with combining marks stays whole; "?" when nothing is left.
QString avatarLetter(const QString &displayName);

// The user's picture as an absolute URL, resolved against the login address or, without one, the
// service base; "" when the user has no picture address.
QString avatarPictureUrl(const AppUser &user, const AppRemoteConfig &config);

// The same rules for QML, which holds the user and the configuration as maps.
class Avatars : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString letter(const QVariantMap &user) const;
    Q_INVOKABLE QString displayName(const QVariantMap &user) const;
    Q_INVOKABLE bool hasPicture(const QVariantMap &user) const;
    // `config` is RemoteConfigController's state, passed in so that a binding follows its changes.
    Q_INVOKABLE QString pictureUrl(const QVariantMap &user, const QVariantMap &config) const;
};
