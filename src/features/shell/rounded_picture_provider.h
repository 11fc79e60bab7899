// "image://rounded/<address>": a picture cut to a rounded square (corner radius 28 % of its side),
// cut once when it is loaded instead of by a shader on every frame. The address is percent-encoded
// and may be a "qrc:" or "file:" URL.
#pragma once

#include <QQuickImageProvider>

class RoundedPictureProvider : public QQuickImageProvider {
public:
    static inline const QString kProviderId = QStringLiteral("rounded");
    static constexpr double kRadiusRatio = 0.28;

    RoundedPictureProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};
