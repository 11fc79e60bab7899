// The signed-in user and the tokens the service hands out at login and on refresh.
#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

struct AppUser {
    QString id;
    QString username = QStringLiteral("VeltoUser");
    std::optional<QString> nickname;
    std::optional<QString> avatarUrl;
    std::optional<QString> email;
    std::optional<QString> role;

    // The nickname when it holds more than white space, otherwise the username.
    QString displayName() const;

    // Members without a value are left out, so fromJson(toJson()) gives the same user back.
    QJsonObject toJson() const;

    static AppUser fromJson(const QJsonObject &object);

    bool operator==(const AppUser &) const = default;
};

struct AuthTokens {
    AppUser user;
    QString token;
    QString refreshToken;
    QString refreshTokenExpiresAt;

    static AuthTokens fromJson(const QJsonObject &object);

    bool operator==(const AuthTokens &) const = default;
};
