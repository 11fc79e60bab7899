/*
 * Draws an SVG icon from the resources in the colour that its id asks for. The id is the icon's
 * name, optionally followed by a slash and a hex colour.
 */
#include "icon_image_provider.h"

#include <QColor>
#include <QImageReader>
#include <QPainter>

IconImageProvider::IconImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{}

QImage IconImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // Split at the last slash: "home/ff0000" gives "home" in red, and "home" alone gives white.
    const qsizetype slash = id.lastIndexOf(u'/');
    const QString name = slash < 0 ? id : id.left(slash);
    const QColor colour = slash < 0 ? QColor(Qt::white) : QColor(u'#' + id.mid(slash + 1));

    QImageReader reader(QStringLiteral(":/assets/icons/%1.svg").arg(name));
    // The icons are square; a missing side takes the other one.
    QSize target = requestedSize;
    // No size gives 24x24, and 32x0 gives 32x32.
    if (target.width() <= 0 && target.height() <= 0)
        target = QSize(24, 24);
    else if (target.width() <= 0)
        target.setWidth(target.height());
    else if (target.height() <= 0)
        target.setHeight(target.width());
    reader.setScaledSize(target);

    QImage image = reader.read();
    if (image.isNull())
        return image;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // White, or a colour that cannot be parsed, leaves the icon as drawn.
    if (colour.isValid() && colour != QColor(Qt::white)) {
        QPainter painter(&image);
        // SourceIn replaces the colour but keeps each pixel's transparency, so the shape and its
        // smooth edges remain.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    if (size)
        *size = image.size();
    return image;
}
