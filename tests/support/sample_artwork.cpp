/*
 * Builds sample artwork data and scripts a FakeService to serve it. artwork() produces the JSON
 * with page sizes and image paths, and serve() reads those back from the same object, draws a
 * matching picture for each page and registers it under its path. The two therefore have to agree
 * on the key names. Pictures are drawn when serve() is called, not when a request arrives.
 */
#include "support/sample_artwork.h"

#include "support/app_fixture.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QLinearGradient>
#include <QPainter>

namespace sample {

QJsonObject artwork(const QString &pixivId, int pages, const QString &title)
{
    QJsonArray pageList;
    for (int i = 0; i < pages; ++i) {
        // Pages 2, 5, 8 and so on are landscape, so three pages are enough to get both
        // orientations.
        const bool landscape = i % 3 == 2;
        const QString base = QStringLiteral("/api/pixiv/image/%1/%2/").arg(pixivId).arg(i);
        pageList.append(QJsonObject{{"pageIndex", i},
                                    {"width", landscape ? 1800 : 1200},
                                    {"height", landscape ? 1200 : 1800},
                                    {"previewUrl", base + QStringLiteral("preview.jpg")},
                                    {"downloadUrl", base + QStringLiteral("original.png")}});
    }
    // The last tag has no translation, which covers the case of a missing key.
    const QJsonArray tags{QJsonObject{{"name", "オリジナル"}, {"translation", "原创"}},
                          QJsonObject{{"name", "風景"}, {"translation", "风景"}},
                          QJsonObject{{"name", "夕焼け"}}};
    return {{"pixivId", pixivId},
            {"title", title},
            {"author", QJsonObject{{"name", "青木 遥"}}},
            {"tags", tags},
            {"pages", pageList}};
}

QByteArray picture(int width, int height, int seed, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    // The seed turns the hue by 47 degrees per step: seed 1 runs from 47 to 187, and seed 8 starts
    // at 376 % 360 = 16.
    gradient.setColorAt(0, QColor::fromHsv((seed * 47) % 360, 150, 220));
    gradient.setColorAt(1, QColor::fromHsv((seed * 47 + 140) % 360, 200, 90));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QColor(255, 255, 255, 200));
    QFont font;
    // A quarter of the shorter side, at least 12 pixels: 600 x 900 gives 150.
    font.setPixelSize(qMax(12, qMin(width, height) / 4));
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(seed + 1));
    // Painting has to end before the image is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 85);
    return bytes;
}

void serve(FakeService &service, const QJsonObject &artwork, int pictureDelayMs)
{
    // This path is the same for any artwork, so a later serve() on the same service replaces this
    // answer, while picture paths of other ids stay.
    service.on("POST", "/api/pixiv/resolve", FakeResponse::json(200, AppFixture::ok(artwork)));
    const QJsonArray pages = artwork.value("pages").toArray();
    for (const QJsonValue &value : pages) {
        const QJsonObject page = value.toObject();
        const int index = page.value("pageIndex").toInt();
        const int width = page.value("width").toInt();
        const int height = page.value("height").toInt();
        // Pictures are smaller than the JSON states: a 1200 x 1800 page gets a 600 x 900 preview
        // and a 300 x 450 original.
        service.on("GET", page.value("previewUrl").toString(),
                   FakeResponse::bytes(200, picture(width / 2, height / 2, index), "image/jpeg")
                       .withHeader("Cache-Control", "private, max-age=31536000, immutable")
                       .withDelay(pictureDelayMs));
        service.on("GET", page.value("downloadUrl").toString(),
                   FakeResponse::bytes(200, picture(width / 4, height / 4, index, "PNG"), "image/png")
                       .withDelay(pictureDelayMs));
    }
}

} // namespace sample
