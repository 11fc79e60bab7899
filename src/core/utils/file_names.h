// Names of saved images: a sanitiser that makes any text usable as a file name, and the rules that turn
// an artwork's PID, a page index and an answer's content type into a name.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Replaces characters that file systems reject (< > : " / \ | ? * and control characters) by "_",
// drops dots and spaces at the end, trims, and falls back to "pixiv_artwork" when nothing is left.
QString safeFileName(const QString &text);

namespace filenames {

// ".png", ".gif" or ".webp" for those content types (parameters after ";" ignored, case-insensitive),
// ".jpg" for anything else.
QString extensionForContentType(const QByteArray &contentType);

// Whether the first bytes of a file are those of a picture of a kind the application saves: PNG, JPEG,
// GIF or WebP. Twelve bytes are enough to tell.
bool looksLikePicture(QByteArrayView head);

// A page saved as part of a batch: the PID is cleaned on its own, e.g. "123456_p0.png".
QString batchPageName(const QString &pixivId, qint64 pageIndex, const QString &extension);
// A page saved on its own: the whole stem is cleaned, e.g. "123456_p0.png".
QString singlePageName(const QString &pixivId, qint64 pageIndex, const QString &extension);

} // namespace filenames
