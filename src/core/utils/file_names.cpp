/*
 * Cleans text into a file name and works out the extension and kind of a picture. The page-name
 * helpers run their stem through safeFileName() and append the extension afterwards, uncleaned.
 */
#include "core/utils/file_names.h"

#include <QList>

QString safeFileName(const QString &text)
{
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    QString name = text;
    for (QChar &c : name) {
        if (c.unicode() < 0x20 || forbidden.contains(c))
            c = u'_';
    }
    // Dots and spaces are cut in one loop because they may alternate: "a. ." becomes "a".
    qsizetype end = name.size();
    while (end > 0 && (name.at(end - 1) == u'.' || name.at(end - 1) == u' '))
        --end;
    name.truncate(end);
    name = name.trimmed();
    // A name made only of dots is empty by now and takes the fallback.
    return name.isEmpty() ? QStringLiteral("pixiv_artwork") : name;
}

namespace filenames {

QString extensionForContentType(const QByteArray &contentType)
{
    // The type is compared exactly as sent before the first ";": "image/png ; x" is not PNG.
    const QByteArray type = contentType.toLower().split(';').constFirst();
    if (type == "image/png")
        return QStringLiteral(".png");
    if (type == "image/gif")
        return QStringLiteral(".gif");
    if (type == "image/webp")
        return QStringLiteral(".webp");
    return QStringLiteral(".jpg");
}

bool looksLikePicture(QByteArrayView head)
{
    static constexpr char png[] = "\x89PNG\r\n\x1a\n";
    // RIFF also opens other formats, so WebP needs the tag at byte 8 as well; the size test must
    // precede sliced(), which requires the range to exist.
    return head.startsWith(QByteArrayView(png, 8)) || head.startsWith("\xff\xd8\xff") ||
           head.startsWith("GIF87a") || head.startsWith("GIF89a") ||
           (head.size() >= 12 && head.startsWith("RIFF") && head.sliced(8, 4) == "WEBP");
}

QString batchPageName(const QString &pixivId, qint64 pageIndex, const QString &extension)
{
    // An empty PID gives "pixiv_artwork_p0" here, but "_p0" in singlePageName().
    return safeFileName(pixivId) + QStringLiteral("_p") + QString::number(pageIndex) + extension;
}

QString singlePageName(const QString &pixivId, qint64 pageIndex, const QString &extension)
{
    return safeFileName(pixivId + QStringLiteral("_p") + QString::number(pageIndex)) + extension;
}

} // namespace filenames
