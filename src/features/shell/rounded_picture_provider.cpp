/*
 * Loads a picture from the resources or a local file, scales it while decoding and draws it
 * through a rounded clip onto a transparent image. Any other address, or a picture that cannot be
 * read, gives a null image.
 */
#include "features/shell/rounded_picture_provider.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

RoundedPictureProvider::RoundedPictureProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{}

QImage RoundedPictureProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QUrl url(QUrl::fromPercentEncoding(id.toUtf8()));
    QString path;
    // Resource files are opened by a colon path: "qrc:/a.png" becomes ":/a.png".
    if (url.scheme() == u"qrc")
        path = QLatin1Char(':') + url.path();
    else if (url.isLocalFile())
        path = url.toLocalFile();
    else
        return {};

    QImageReader reader(path);
    const QSize original = reader.size();
    // The proportions are kept: 1000x500 asked for at 100x100 is decoded at 100x50, and the radius
    // below is then 14.
    if (requestedSize.isValid() && !requestedSize.isEmpty() && original.isValid())
        reader.setScaledSize(original.scaled(requestedSize, Qt::KeepAspectRatio));
    const QImage picture = reader.read();
    if (picture.isNull())
        return {};

    QImage rounded(picture.size(), QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal radius = kRadiusRatio * qMin(picture.width(), picture.height());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rounded.rect()), radius, radius);
    painter.setClipPath(shape);
    painter.drawImage(0, 0, picture);
    // Painting must end before the image is handed out.
    painter.end();
    if (size)
        *size = rounded.size();
    return rounded;
}
