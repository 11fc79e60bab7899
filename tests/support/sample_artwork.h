// A sample artwork for the window's tests, screenshots and benchmarks: the service's resolve answer and a
// generated picture behind every page address, served by the fake service.
#pragma once

#include "support/fake_service.h"

#include <QJsonObject>

namespace sample {

// An artwork of `pages` pages: 1200×1800 originals (every third page 1800×1200), previews at
// "/api/pixiv/image/<id>/<n>/preview.jpg", originals at ".../original.png", three tags (two translated).
QJsonObject artwork(const QString &pixivId, int pages, const QString &title = QStringLiteral("夏の終わり"));

// A picture of the given size: a colour gradient that differs by `seed`, with the page number drawn
// large in the middle. "PNG" or "JPEG".
QByteArray picture(int width, int height, int seed, const char *format = "JPEG");

// Scripts the resolve answer (any input) and the picture behind each page's preview and download
// address, at half of the page's size for previews. Pictures are immutable under their address.
void serve(FakeService &service, const QJsonObject &artwork, int pictureDelayMs = 0);

} // namespace sample
