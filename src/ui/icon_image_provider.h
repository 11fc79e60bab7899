// Draws the vendored white SVG icons at the requested size, tinted to any colour, without shader effects
// (so icons keep their colour under the software renderer too).
#pragma once

#include <QQuickImageProvider>

class IconImageProvider : public QQuickImageProvider {
public:
    IconImageProvider();

    // id is "<icon name>/<aarrggbb>"; the icon is read from :/assets/icons/<icon name>.svg.
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};
