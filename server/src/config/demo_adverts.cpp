/*
 * Draws two small banners in memory, stores them as PNG files and then writes the JSON that refers
 * to them. The presence of ads.json decides whether anything happens at all, which is why it is
 * written after the pictures.
 */
#include "config/demo_adverts.h"

#include "pixiv/image_encoders.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

namespace velto {

namespace {

// A soft diagonal blend between two colours with a few light circles: enough to show a picture
// under the card's gradient.
RgbImage banner(int width, int height, const int from[3], const int to[3])
{
    RgbImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Runs from 0 at the top left to almost 1 at the bottom right; the middle of a 520 by
            // 188 picture, (260, 94), gives 0.5.
            const double t = (static_cast<double>(x) / width + static_cast<double>(y) / height) / 2;
            double glow = 0;
            for (int i = 0; i < 4; ++i) {
                const double cx = width * (0.15 + 0.25 * i), cy = height * (0.3 + 0.12 * (i % 2));
                // Distance in units of the circle's radius, 65.8 pixels at height 188. The light
                // is strongest at the centre, where it adds 0.35 * 255 = 89.25, and reaches zero
                // at the rim.
                const double d = std::hypot(x - cx, y - cy) / (height * 0.35);
                glow += std::max(0.0, 1 - d) * 0.35;
            }
            std::uint8_t *pixel = image.at(x, y);
            for (int c = 0; c < 3; ++c) {
                const double value = from[c] + (to[c] - from[c]) * t + 255 * glow;
                // Light colours overshoot: red 250 at the first dawn circle comes to about 296 and
                // is cut to 255. Converting an out-of-range double to a byte would be undefined.
                pixel[c] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
            }
        }
    }
    return image;
}

void writeFile(const std::filesystem::path &path, const std::string &bytes)
{
    // Written beside the target and renamed once complete, so a failed write never leaves a
    // half-written file under the final name.
    const std::filesystem::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so the check below also sees errors that appear only then.
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    }
    std::filesystem::rename(partial, path);
}

} // namespace

bool ensureDemoAdverts(const std::filesystem::path &dataDir)
{
    const std::filesystem::path config = dataDir / "ads.json";
    if (std::filesystem::exists(config))
        return false;
    const std::filesystem::path pictures = dataDir / "ads";
    std::filesystem::create_directories(pictures);

    const int night[2][3] = {{18, 24, 64}, {120, 48, 140}};
    const int dawn[2][3] = {{250, 140, 80}, {60, 110, 200}};
    writeFile(pictures / "demo-night.png", encodePng(banner(520, 188, night[0], night[1])));
    writeFile(pictures / "demo-dawn.png", encodePng(banner(520, 188, dawn[0], dawn[1])));

    // Addresses of pictures are paths: the client resolves them against the service it talks to.
    const nlohmann::json adverts = {
        {"adEnabled", true},
        {"adItems",
         {{{"id", "demo-night"},
           {"imageUrl", "/ads/demo-night.png"},
           {"linkUrl", "https://example.com/veltopid/night"},
           {"title", "夜色插画精选"},
           {"text", "演示广告：本周的夜景作品合集"}},
          {{"id", "demo-dawn"},
           {"imageUrl", "/ads/demo-dawn.png"},
           {"linkUrl", "https://example.com/veltopid/dawn"},
           {"title", "黎明色彩"},
           {"text", "演示广告：编辑 ads.json 即可换成你自己的内容"}}}}};
    // If a picture fails before this point, ads.json is still absent and the next call starts
    // over.
    writeFile(config, adverts.dump(2) + "\n");
    return true;
}

} // namespace velto
