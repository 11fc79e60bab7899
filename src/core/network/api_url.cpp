/*
 * Resolves service addresses with QUrl in falling order of preference: an address with its own
 * scheme, then one joined to the base, then the bare trimmed text.
 */
#include "core/network/api_url.h"

#include <QUrl>

QString withoutTrailingSlash(QString url)
{
    if (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

QString resolveApiUrl(const QString &base, const QString &address)
{
    const QString trimmedAddress = address.trimmed();
    if (trimmedAddress.isEmpty())
        return {};
    const QUrl absolute(trimmedAddress);
    if (absolute.isValid() && !absolute.scheme().isEmpty())
        return absolute.toString();

    QString trimmedBase = base.trimmed();
    if (trimmedBase.isEmpty())
        return trimmedAddress;
    // Without the final slash, resolving drops the last segment: /api with v1/me would give
    // /v1/me, not /api/v1/me.
    if (!trimmedBase.endsWith(u'/'))
        trimmedBase.append(u'/');
    const QUrl baseUrl(trimmedBase);
    if (!baseUrl.isValid() || baseUrl.scheme().isEmpty())
        return trimmedAddress;
    return baseUrl.resolved(QUrl(trimmedAddress)).toString();
}
