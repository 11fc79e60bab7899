// Turns an address that the service sends (absolute, or a path) into an absolute URL.
#pragma once

#include <QString>

// "" for an empty address; an address with a scheme as it stands; otherwise the address resolved against
// the base by RFC 3986, the base's path taken as a folder. Without a usable base, the trimmed address.
QString resolveApiUrl(const QString &base, const QString &address);

// The base with one trailing "/" removed.
QString withoutTrailingSlash(QString url);
