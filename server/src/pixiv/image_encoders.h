// Encoders for the generated demo pictures: PNG (our own writer over zlib), JPEG (libjpeg) and
// WebP (libwebp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velto {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // row-major, 3 bytes per pixel

    RgbImage(int w, int h)
        : width(w)
        , height(h)
        , pixels(static_cast<std::size_t>(w) * h * 3)
    {}
    std::uint8_t *at(int x, int y) { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};

std::string encodePng(const RgbImage &image);
std::string encodeJpeg(const RgbImage &image, int quality);
std::string encodeWebp(const RgbImage &image, float quality);

} // namespace velto
