/*
 * Decodes the login answer and its user, and encodes the user. AuthTokens::fromJson reads the user
 * through AppUser::fromJson and then the tokens; a missing user object or token throws
 * DecodeError, so a caller never receives half an answer.
 */
#include "domain/models/auth_models.h"

#include "core/utils/json_read.h"

#include "domain/models/decode_error.h"

QString AppUser::displayName() const
{
    // Trimming serves only the blank test; a nickname such as " Mia " is returned with its spaces.
    if (nickname && !nickname->trimmed().isEmpty())
        return *nickname;
    return username;
}

QJsonObject AppUser::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id}, {QStringLiteral("username"), username}};
    json::putIfSet(object, QStringLiteral("nickname"), nickname);
    json::putIfSet(object, QStringLiteral("avatarUrl"), avatarUrl);
    json::putIfSet(object, QStringLiteral("email"), email);
    json::putIfSet(object, QStringLiteral("role"), role);
    return object;
}

AppUser AppUser::fromJson(const QJsonObject &object)
{
    AppUser user;
    user.id = decode::text(object, u"id");
    // The struct's initial value is the fallback, so a missing or null username leaves
    // "VeltoUser".
    user.username = decode::text(object, u"username", user.username);
    user.nickname = decode::optionalText(object, u"nickname");
    user.avatarUrl = decode::optionalText(object, u"avatarUrl");
    user.email = decode::optionalText(object, u"email");
    user.role = decode::optionalText(object, u"role");
    return user;
}

AuthTokens AuthTokens::fromJson(const QJsonObject &object)
{
    AuthTokens tokens;
    tokens.user = AppUser::fromJson(decode::requiredObject(object, u"user"));
    tokens.token = decode::strictText(object, u"token");
    tokens.refreshToken = decode::strictText(object, u"refreshToken");
    // Unlike the two tokens, a missing expiry does not fail the decoding; it gives an empty
    // string.
    tokens.refreshTokenExpiresAt = decode::text(object, u"refreshTokenExpiresAt");

    // The lifetime is not kept, but a malformed one still means the answer is not what we expect.
    const QJsonValue expiresIn = object.value(QStringLiteral("tokenExpiresIn"));
    // Missing or null passes, as does 3600, but the string "3600" throws.
    if (json::isPresent(expiresIn) && !expiresIn.isDouble())
        throw DecodeError(QStringLiteral("tokenExpiresIn"), QStringLiteral("must be a number"));
    return tokens;
}
