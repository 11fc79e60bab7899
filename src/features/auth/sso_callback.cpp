/*
 * Accepts a link by its scheme, host and path, then reads two query parameters from it.
 */
#include "features/auth/sso_callback.h"

#include <QUrlQuery>

std::optional<SsoCallback> parseSsoCallback(const QUrl &uri)
{
    // QUrl lower-cases the scheme and host, so only the path is matched with its case.
    if (uri.scheme() != QLatin1String("veltopid") || uri.host() != QLatin1String("auth") ||
        uri.path() != QLatin1String("/callback"))
        return std::nullopt;
    const QUrlQuery query(uri);
    const auto parameter = [&query](const QString &key) -> std::optional<QString> {
        if (!query.hasQueryItem(key))
            return std::nullopt;
        return query.queryItemValue(key, QUrl::FullyDecoded);
    };
    return SsoCallback{parameter(QStringLiteral("code")), parameter(QStringLiteral("state"))};
}
