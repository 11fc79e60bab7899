/*
 * Draws a fixed set of demo works and writes them out as a complete catalogue folder.
 * ensureDemoCatalogue decides whether one is needed and has generate build it in a temporary
 * folder, which is then renamed into place. generate spreads the pages over threads; for each page
 * makePage renders, encodes and writes an original and a preview. Drawing takes its random numbers
 * from a seed made of work ID and page number, so threads share no generator. catalogue.json is
 * written last, when the sizes and etags of all pictures are known.
 */
#include "pixiv/demo_catalogue.h"

#include "auth/crypto.h"
#include "common/json_limits.h"
#include "pixiv/animation.h"
#include "pixiv/catalogue.h"
#include "pixiv/image_encoders.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velto {

namespace {

enum class Style { Landscape, Manga, Pixel, Map };
// Alternating: PNG on even pages, JPEG on odd; Animated: one animated WebP of a few frames.
enum class Format { Png, Jpeg, Webp, Alternating, Animated };

// demoWorks fills this by position, so a field added or moved here must be added or moved in each
// entry there.
struct DemoWork {
    const char *id;
    const char *title;
    const char *description;
    const char *authorId;
    const char *authorName;
    const char *createDate;
    std::vector<CatalogueTag> tags;
    int pages;
    int width;
    int height;
    Style style;
    Format format;
};

// IDs must be decimal numbers, because render computes its seed from them. generate relies on the
// order: a work's index there is its index here. When works are added, kCatalogueVersion has to
// rise as well, or outdatedDemo takes an existing demo folder for current and it is not made anew.
const std::vector<DemoWork> &demoWorks()
{
    static const std::vector<DemoWork> works = {
        {"100001",
         "夏の終わりの空",
         "夕暮れの空と山並み。",
         "9000001",
         "ミナト",
         "2024-03-01T09:00:00Z",
         {{"オリジナル", "原创"}, {"風景", "风景"}, {"夏", std::nullopt}},
         1,
         1200,
         1800,
         Style::Landscape,
         Format::Png},
        {"100002",
         "雨夜的便利店",
         "下雨的晚上，街角的灯还亮着。",
         "9000002",
         "林间小鹿",
         "2024-03-04T12:30:00Z",
         {{"原创", std::nullopt}, {"夜景", std::nullopt}, {"背景", std::nullopt}},
         3,
         1200,
         1800,
         Style::Landscape,
         Format::Jpeg},
        {"100003",
         "星屑観測所 第1話",
         "連載漫画の第一話です。",
         "9000003",
         "白石ユウ",
         "2024-03-08T18:00:00Z",
         {{"漫画", "漫画"}, {"オリジナル", "原创"}, {"SF", std::nullopt}},
         30,
         800,
         1200,
         Style::Manga,
         Format::Jpeg},
        {"100004",
         "海边的风",
         "两张海边的宽屏壁纸。",
         "9000004",
         "阿青",
         "2024-03-12T07:45:00Z",
         {{"壁纸", std::nullopt}, {"海", std::nullopt}},
         2,
         1920,
         1080,
         Style::Landscape,
         Format::Webp},
        {"100005",
         "ドット絵の小さな町",
         "16色で描いた町の五つの場面。",
         "9000005",
         "ぴくせる堂",
         "2024-03-15T21:10:00Z",
         {{"ドット絵", "像素画"}, {"町", "小镇"}, {"レトロ", std::nullopt}},
         5,
         1000,
         1000,
         Style::Pixel,
         Format::Png},
        {"100006",
         "晨雾山谷",
         "清晨山谷里的雾。",
         "9000002",
         "林间小鹿",
         "2024-03-19T06:20:00Z",
         {{"风景", std::nullopt}, {"原创", std::nullopt}},
         1,
         1600,
         1200,
         Style::Landscape,
         Format::Jpeg},
        {"100007",
         "猫と魔法の本",
         "猫が魔法の本を見つけるお話。",
         "9000006",
         "月見だんご",
         "2024-03-22T15:00:00Z",
         {{"猫", "猫"}, {"ファンタジー", "奇幻"}, {"オリジナル", "原创"}},
         8,
         1000,
         1500,
         Style::Landscape,
         Format::Alternating},
        {"100008",
         "城市霓虹",
         "四张城市夜景。",
         "9000007",
         "夜行列车",
         "2024-03-26T23:40:00Z",
         {{"城市", std::nullopt}, {"霓虹", std::nullopt}, {"夜景", std::nullopt}},
         4,
         1080,
         1350,
         Style::Pixel,
         Format::Webp},
        {"100009",
         "四季の花束",
         "季節ごとの花を十二枚。",
         "9000008",
         "花村あおい",
         "2024-04-01T10:00:00Z",
         {{"花", "花"}, {"四季", "四季"}},
         12,
         800,
         1200,
         Style::Landscape,
         Format::Jpeg},
        {"100010",
         "白昼夢",
         "",
         "9000003",
         "白石ユウ",
         "2024-04-05T13:13:00Z",
         {{"オリジナル", "原创"}, {"幻想", std::nullopt}},
         1,
         1200,
         1800,
         Style::Landscape,
         Format::Webp},
        {"100011",
         "机械少女设定集",
         "角色设定与配色方案。",
         "9000009",
         "齿轮工房",
         "2024-04-09T20:00:00Z",
         {{"设定集", std::nullopt}, {"机械", std::nullopt}, {"原创", std::nullopt}},
         6,
         1200,
         1200,
         Style::Manga,
         Format::Jpeg},
        {"100012",
         "手書きの地図",
         "架空の島の地図、表と裏。",
         "9000005",
         "ぴくせる堂",
         "2024-04-12T08:08:00Z",
         {{"地図", "地图"}, {"ファンタジー", "奇幻"}},
         2,
         1240,
         1754,
         Style::Map,
         Format::Png},
        {"100013",
         "灯台の町 (うごイラ)",
         "ドット絵の町に灯りがともるまで。",
         "9000005",
         "ぴくせる堂",
         "2024-04-15T19:30:00Z",
         {{"うごイラ", "动图"}, {"ドット絵", "像素画"}},
         1,
         480,
         480,
         Style::Pixel,
         Format::Animated},
    };
    return works;
}

struct Rgb {
    int r, g, b;
};

// At 0 the result is a, at 256 exactly b. From 0 to 200 with t = 128 it is 200 * 128 >> 8 = 100.
Rgb mix(Rgb a, Rgb b, int t) // t from 0 to 256
{
    return {a.r + ((b.r - a.r) * t >> 8), a.g + ((b.g - a.g) * t >> 8), a.b + ((b.b - a.b) * t >> 8)};
}

// The sequence depends on the seed alone. Each draw moves the state on, so an extra draw in a
// painter changes whatever that painter draws after it.
class Random {
public:
    explicit Random(std::uint64_t seed)
        : m_state(seed)
    {}
    std::uint64_t next()
    {
        // The sums and products are meant to wrap at 64 bits, which unsigned arithmetic
        // guarantees.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Both ends are included: range(3, 4) takes next() modulo 2 and gives 3 or 4. high must not be
    // below low; at low - 1 the divisor would be zero.
    int range(int low, int high)
    {
        return low + static_cast<int>(next() % static_cast<std::uint64_t>(high - low + 1));
    }
    Rgb colour() { return {range(30, 230), range(30, 230), range(30, 230)}; }

private:
    std::uint64_t m_state;
};

// A picture with simple drawing tools. The shapes clip themselves to the picture and then call
// put, which does not check coordinates.
class Canvas {
public:
    Canvas(int w, int h)
        : image(w, h)
    {}

    // x and y must lie inside the picture; only the colour is clamped.
    void put(int x, int y, Rgb c)
    {
        std::uint8_t *p = image.at(x, y);
        p[0] = static_cast<std::uint8_t>(std::clamp(c.r, 0, 255));
        p[1] = static_cast<std::uint8_t>(std::clamp(c.g, 0, 255));
        p[2] = static_cast<std::uint8_t>(std::clamp(c.b, 0, 255));
    }

    void verticalGradient(Rgb top, Rgb bottom)
    {
        for (int y = 0; y < image.height; ++y) {
            // The top row gets t = 0 and the bottom row t = 256, so both end colours are reached.
            // The max avoids a division by zero for a picture one row high.
            const Rgb c = mix(top, bottom, y * 256 / std::max(1, image.height - 1));
            for (int x = 0; x < image.width; ++x)
                put(x, y, c);
        }
    }

    // x1 and y1 are the first column and row not painted. After clipping, a box wholly outside has
    // an empty range and paints nothing.
    void rect(int x0, int y0, int x1, int y1, Rgb c)
    {
        x0 = std::max(x0, 0), y0 = std::max(y0, 0);
        x1 = std::min(x1, image.width), y1 = std::min(y1, image.height);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                put(x, y, c);
    }

    // The border grows inwards from the given box, so neighbouring shapes are not touched.
    void frame(int x0, int y0, int x1, int y1, int thickness, Rgb c)
    {
        rect(x0, y0, x1, y0 + thickness, c);
        rect(x0, y1 - thickness, x1, y1, c);
        rect(x0, y0, x0 + thickness, y1, c);
        rect(x1 - thickness, y0, x1, y1, c);
    }

    void disc(int cx, int cy, int radius, Rgb c)
    {
        // Squared distances are compared, which needs no root; they are 64-bit so that large radii
        // do not overflow.
        const long long r2 = static_cast<long long>(radius) * radius;
        for (int y = std::max(0, cy - radius); y < std::min(image.height, cy + radius + 1); ++y)
            for (int x = std::max(0, cx - radius); x < std::min(image.width, cx + radius + 1); ++x)
                if (static_cast<long long>(x - cx) * (x - cx) + static_cast<long long>(y - cy) * (y - cy) <=
                    r2)
                    put(x, y, c);
    }

    // Seven-segment digits, so that every page carries its number.
    void number(int value, int x, int y, int size, Rgb c)
    {
        static const int segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
        // The value must not be negative, since a minus sign would index outside the table.
        const std::string digits = std::to_string(value);
        // Each digit fills a box of size by 2 * size. With size 20 the bars are 4 thick and the
        // next digit starts 30 further right.
        const int t = std::max(2, size / 5);
        for (char d : digits) {
            const int s = segments[d - '0'];
            if (s & 0x01)
                rect(x, y, x + size, y + t, c);
            if (s & 0x02)
                rect(x + size - t, y, x + size, y + size, c);
            if (s & 0x04)
                rect(x + size - t, y + size, x + size, y + 2 * size, c);
            if (s & 0x08)
                rect(x, y + 2 * size - t, x + size, y + 2 * size, c);
            if (s & 0x10)
                rect(x, y + size, x + t, y + 2 * size, c);
            if (s & 0x20)
                rect(x, y, x + t, y + size, c);
            // The middle bar straddles the line between the two halves: with t = 5 it reaches from
            // 2 above to 3 below.
            if (s & 0x40)
                rect(x, y + size - t / 2, x + size, y + size + t - t / 2, c);
            x += size + size / 2;
        }
    }

    // Film grain: makes the larger originals compress like real pictures rather than flat fills.
    void grain(std::uint32_t seed, int amount)
    {
        // The shifts and XORs below would keep a zero state at zero for ever, so the lowest bit is
        // set.
        std::uint32_t state = seed | 1;
        for (std::uint8_t &v : image.pixels) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // With amount 6 the remainder modulo 13 is 0 to 12, so each colour channel moves by -6
            // to 6.
            const int noisy = v + static_cast<int>(state % (2 * amount + 1)) - amount;
            v = static_cast<std::uint8_t>(std::clamp(noisy, 0, 255));
        }
    }

    RgbImage image;
};

void drawLandscape(Canvas &c, Random &rnd, int page, bool grain)
{
    const int w = c.image.width, h = c.image.height, unit = std::min(w, h);
    const Rgb top = rnd.colour(), bottom = mix(rnd.colour(), Rgb{255, 230, 200}, 128);
    c.verticalGradient(top, bottom);
    c.disc(w * rnd.range(20, 80) / 100, h * rnd.range(15, 35) / 100, unit * rnd.range(6, 12) / 100,
           mix(Rgb{255, 240, 200}, rnd.colour(), 60));
    const double tau = 6.283185307179586;
    for (int layer = 0; layer < 3; ++layer) {
        const Rgb colour = mix(rnd.colour(), Rgb{20, 20, 40}, 60 + layer * 60);
        // Each ridge starts lower and is flatter than the one before, and is filled down to the
        // bottom edge, so it covers the earlier ones. At a height of 1800 the base lines are 936,
        // 1170 and 1404.
        const double base = h * (0.52 + 0.13 * layer), amp = h * (0.06 - 0.012 * layer);
        const double f1 = 1.5 + layer + rnd.range(0, 10) / 10.0, f2 = 7.0 + 3 * layer;
        const double phase = rnd.range(0, 628) / 100.0 + page;
        for (int x = 0; x < w; ++x) {
            // The wave is computed from the fraction of the width, not from pixels, so it has the
            // same shape at preview size.
            const double u = static_cast<double>(x) / w;
            const int ridge = static_cast<int>(base + amp * std::sin(u * f1 * tau + phase) +
                                               amp * 0.3 * std::sin(u * f2 * tau + phase * 2));
            const Rgb lit = mix(colour, Rgb{255, 255, 255}, 24);
            for (int y = std::max(0, ridge); y < h; ++y)
                c.put(x, y, y - ridge < unit / 100 ? lit : colour);
        }
    }
    // The extra draw for the seed must stay after all the others: previews skip it, and an earlier
    // place would give them different colours and ridges. The page number follows the grain and so
    // stays free of it.
    if (grain)
        c.grain(static_cast<std::uint32_t>(rnd.next()), 6);
    const int size = unit / 14;
    c.number(page + 1, size / 2, h - 2 * size - size / 2, size, Rgb{250, 250, 250});
}

// Rows of one or two panels on a paper background. All measures come from the picture's size, so
// the layout scales with it.
void drawManga(Canvas &c, Random &rnd, int page)
{
    const int w = c.image.width, h = c.image.height;
    const int margin = w / 16, gutter = w / 60, border = std::max(2, w / 200);
    c.rect(0, 0, w, h, Rgb{246, 244, 238});
    const int rows = rnd.range(3, 4);
    // What remains after both margins and the gaps between rows is shared out. For 800 by 1200
    // with three rows: (1200 - 100 - 26) / 3 = 358.
    const int rowHeight = (h - 2 * margin - (rows - 1) * gutter) / rows;
    for (int row = 0; row < rows; ++row) {
        const int y0 = margin + row * (rowHeight + gutter);
        const int columns = rnd.range(1, 2);
        // The x position where the two columns meet, at 35 to 65 percent of the inner width. Each
        // panel then stops half a gutter short of it.
        const int split = columns == 1 ? w - margin : margin + (w - 2 * margin) * rnd.range(35, 65) / 100;
        for (int col = 0; col < columns; ++col) {
            const int x0 = col == 0 ? margin : split + gutter / 2;
            const int x1 = columns == 1 ? w - margin : (col == 0 ? split - gutter / 2 : w - margin);
            const int y1 = y0 + rowHeight;
            const int shade = rnd.range(200, 240);
            c.rect(x0, y0, x1, y1, Rgb{shade, shade, shade});
            c.disc(rnd.range(x0, x1), rnd.range(y0, y1), rowHeight / rnd.range(3, 6), Rgb{120, 120, 130});
            // In a panel narrower than two fifths of the row height the right end would fall below
            // the left one; the max keeps the range valid.
            const int bx = rnd.range(x0 + rowHeight / 5, std::max(x0 + rowHeight / 5, x1 - rowHeight / 5));
            const int by = y0 + rowHeight / 4;
            // The dark disc is larger by the border width, so the white one on top leaves an
            // outline.
            c.disc(bx, by, rowHeight / 6 + border, Rgb{20, 20, 20});
            c.disc(bx, by, rowHeight / 6, Rgb{255, 255, 255});
            // Drawn last, so that the panel's own shading and discs do not cover its border.
            c.frame(x0, y0, x1, y1, border, Rgb{20, 20, 20});
        }
    }
    const int size = w / 40;
    c.number(page + 1, w / 2 - size / 2, h - margin + (margin - 2 * size) / 2, size, Rgb{40, 40, 40});
}

void drawPixel(Canvas &c, Random &rnd, int page)
{
    const int w = c.image.width, h = c.image.height;
    // The side of one "pixel" of the picture: 25 at a width of 1000, and never less than 4.
    const int cell = std::max(4, w / 40);
    const Rgb sky = rnd.colour(), ground = mix(rnd.colour(), Rgb{40, 120, 50}, 160);
    c.rect(0, 0, w, h, sky);
    for (int i = 0; i < 6; ++i) {
        const int x = rnd.range(0, w / cell) * cell, y = rnd.range(0, h / (3 * cell)) * cell;
        c.rect(x, y, x + cell * rnd.range(2, 5), y + cell, Rgb{250, 250, 250});
    }
    // Dividing and multiplying by cell rounds the ground down to whole cells. With h = 540 and
    // cell = 13, 108 becomes 104 and the ground starts at 436.
    const int groundTop = h - h / 5 / cell * cell;
    // The step is drawn anew after each house and is at least three cells, so the loop ends. A
    // house may be wider than the step, and then the next one overlaps it.
    for (int x = 0; x < w; x += cell * rnd.range(3, 6)) {
        const int width = cell * rnd.range(2, 5);
        // Needs a picture at least eight cells high, or the upper end of the range drops below 4.
        const int top = groundTop - cell * rnd.range(4, h / cell / 2);
        const Rgb wall = rnd.colour();
        c.rect(x, top, x + width, groundTop, wall);
        // Windows sit two cells apart, and on average two in three are lit. The number is drawn
        // for dark ones too.
        for (int wy = top + cell; wy + cell < groundTop; wy += 2 * cell)
            for (int wx = x + cell / 2; wx + cell / 2 < x + width; wx += 2 * cell)
                if (rnd.next() % 3 != 0)
                    c.rect(wx, wy, wx + cell / 2, wy + cell / 2, Rgb{255, 220, 90});
    }
    c.rect(0, groundTop, w, h, ground);
    c.number(page + 1, cell, h - 3 * cell, cell, Rgb{255, 255, 255});
}

void drawMap(Canvas &c, Random &rnd, int page)
{
    const int w = c.image.width, h = c.image.height;
    c.rect(0, 0, w, h, Rgb{236, 222, 188});
    c.disc(w / 2, h / 2, std::min(w, h) * 2 / 5, Rgb{120, 170, 110});
    for (int i = 0; i < 5; ++i)
        c.disc(rnd.range(w / 4, 3 * w / 4), rnd.range(h / 4, 3 * h / 4), std::min(w, h) / rnd.range(14, 30),
               Rgb{90, 140, 200});
    const int road = std::max(3, w / 150);
    // Roads alternate between vertical and horizontal. One that starts at four fifths and runs for
    // a quarter would leave the picture; rect cuts it off.
    for (int i = 0; i < 8; ++i) {
        const int x = rnd.range(w / 5, 4 * w / 5), y = rnd.range(h / 5, 4 * h / 5);
        if (i % 2)
            c.rect(x, y, x + rnd.range(w / 10, w / 4), y + road, Rgb{140, 90, 50});
        else
            c.rect(x, y, x + road, y + rnd.range(h / 10, h / 4), Rgb{140, 90, 50});
    }
    // After the roads, so that they run under the frame instead of across it.
    c.frame(w / 30, w / 30, w - w / 30, h - w / 30, std::max(3, w / 120), Rgb{90, 60, 30});
    const int size = w / 30;
    c.number(page + 1, w - 4 * size, h - 4 * size, size, Rgb{90, 60, 30});
}

// Paints one page at any size. The seed is ID * 1000 + page, so 100001 with page 2 gives
// 100001002, and works do not share seeds below a thousand pages. The last parameter matters only
// for landscapes, where it turns on the grain.
RgbImage render(const DemoWork &work, int page, int width, int height, bool original)
{
    Canvas canvas(width, height);
    // The same seed at both sizes, so that a preview shows the same picture as its original.
    Random rnd(std::stoull(work.id) * 1000 + static_cast<unsigned>(page));
    switch (work.style) {
    case Style::Landscape:
        drawLandscape(canvas, rnd, page, original);
        break;
    case Style::Manga:
        drawManga(canvas, rnd, page);
        break;
    case Style::Pixel:
        drawPixel(canvas, rnd, page);
        break;
    case Style::Map:
        drawMap(canvas, rnd, page);
        break;
    }
    // A member of a local object is not moved on return by itself; without std::move the pixels
    // would be copied.
    return std::move(canvas.image);
}

PictureFile writePicture(const std::filesystem::path &dir, const std::string &name, const std::string &bytes,
                         const std::string &contentType)
{
    std::ofstream out(dir / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so the check after it also catches a write that
    // fails only then, such as on a full disk.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + (dir / name).string());
    // The name is returned without the folder, as the catalogue stores it; this also keeps it
    // valid when the folder is renamed later. The etag comes from the content: the first 32 hex
    // digits of its SHA-256, in quotes.
    return {name, contentType, "\"" + crypto::hex(crypto::sha256(bytes)).substr(0, 32) + "\"", bytes.size()};
}

// The frames of the animated demo work and how long each shows: deliberately uneven.
const std::vector<int> &demoFrameDelays()
{
    // The number of entries also sets the number of frames: six here, 1580 ms in all.
    static const std::vector<int> delays = {120, 80, 200, 80, 400, 700};
    return delays;
}

// Runs on several threads at once. Calls touch different files because the names contain work ID
// and page index, as in "100003_p12.jpg".
CataloguePage makePage(const std::filesystem::path &dir, const DemoWork &work, int index)
{
    CataloguePage page;
    page.index = index;
    page.width = work.width;
    page.height = work.height;

    Format format = work.format;
    // Settled here to PNG or JPEG, so the switch below does not meet Alternating.
    if (format == Format::Alternating)
        format = index % 2 == 0 ? Format::Png : Format::Jpeg;
    const std::string stem = std::string(work.id) + "_p" + std::to_string(index);
    if (format == Format::Animated) {
        // The frame number takes the place of the page number in render, so each frame is a scene
        // of its own and shows its number. All have the work's size, as the animation encoder
        // requires.
        std::vector<RgbImage> frames;
        for (std::size_t frame = 0; frame < demoFrameDelays().size(); ++frame)
            frames.push_back(render(work, static_cast<int>(frame), work.width, work.height, true));
        page.original = writePicture(dir, stem + ".webp",
                                     encodeAnimatedWebp(frames, demoFrameDelays(), false), "image/webp");
        // The preview is the first frame, as a still picture.
        page.preview = writePicture(dir, stem + "_preview.jpg", encodeJpeg(frames.front(), 80), "image/jpeg");
        return page;
    }
    const RgbImage original = render(work, index, work.width, work.height, true);
    switch (format) {
    case Format::Png:
        page.original = writePicture(dir, stem + ".png", encodePng(original), "image/png");
        break;
    case Format::Webp:
        page.original = writePicture(dir, stem + ".webp", encodeWebp(original, 82), "image/webp");
        break;
    default:
        page.original = writePicture(dir, stem + ".jpg", encodeJpeg(original, 90), "image/jpeg");
        break;
    }

    const int longest = 540;
    // Scales the longer side to 540: 1920 by 1080 gives a factor of 0.28125 and 540 by 303, with
    // the fraction cut off. A smaller work would be enlarged.
    const double scale = static_cast<double>(longest) / std::max(work.width, work.height);
    const int pw = std::max(1, static_cast<int>(work.width * scale)),
              ph = std::max(1, static_cast<int>(work.height * scale));
    // Painted again at the small size, not shrunk from the original, and without grain.
    page.preview = writePicture(dir, stem + "_preview.jpg",
                                encodeJpeg(render(work, index, pw, ph, false), 80), "image/jpeg");
    return page;
}

void generate(const std::filesystem::path &dir)
{
    std::vector<CatalogueWork> works;
    // Pairs of work index and page. Indexes stay valid while works is still growing, where
    // pointers into it would not.
    std::vector<std::pair<std::size_t, int>> jobs;
    for (const DemoWork &demo : demoWorks()) {
        CatalogueWork work;
        work.id = demo.id;
        work.title = demo.title;
        work.description = demo.description;
        work.authorId = demo.authorId;
        work.authorName = demo.authorName;
        work.createDate = demo.createDate;
        work.tags = demo.tags;
        if (demo.format == Format::Animated)
            work.type = "ugoira";
        // All page slots exist before the first thread starts. Each job then assigns only its own
        // slot, and since neither vector changes size any more, this needs no lock.
        work.pages.resize(static_cast<std::size_t>(demo.pages));
        for (int page = 0; page < demo.pages; ++page)
            jobs.emplace_back(works.size(), page);
        works.push_back(std::move(work));
    }

    std::atomic<std::size_t> nextJob{0};
    std::mutex errorMutex;
    std::exception_ptr error;
    const auto worker = [&] {
        // Taking a number and raising the counter is one atomic step, so no two threads get the
        // same job. Each thread stops once the numbers pass the end of the list.
        for (std::size_t i = nextJob++; i < jobs.size(); i = nextJob++) {
            try {
                const auto [work, page] = jobs[i];
                works[work].pages[static_cast<std::size_t>(page)] = makePage(dir, demoWorks()[work], page);
            } catch (...) {
                // An exception that left the thread function would end the process, so it is kept
                // for the calling thread. The remaining jobs still run, and with several failures
                // the last one stored is reported.
                std::lock_guard lock(errorMutex);
                error = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    // hardware_concurrency may return 0 when the number is unknown; there is at least one thread
    // and at most eight.
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned i = 0; i < count; ++i)
        threads.emplace_back(worker);
    // After the joins no thread writes any more, so error and works can be read without the lock.
    for (std::thread &thread : threads)
        thread.join();
    if (error)
        std::rethrow_exception(error);

    std::ofstream out(dir / "catalogue.json");
    out << Catalogue::toJson(works).dump(2) << '\n';
    out.close();
    if (!out)
        throw std::runtime_error("cannot write the catalogue index");
}

// A demo catalogue written by an earlier version, which lacks works added since: made anew. A
// catalogue holding any work that is not a demo one is an operator's and left alone.
bool outdatedDemo(const std::filesystem::path &dir)
{
    try {
        const nlohmann::json document =
            readJsonFile(dir / "catalogue.json", 16u << 20, JsonLimits{16, 1'000'000});
        // A missing version counts as 0 and so as old. The current version or a newer one is kept,
        // whatever works it lists.
        if (document.value("version", 0) >= kCatalogueVersion)
            return false;
        for (const nlohmann::json &work : document.at("works")) {
            const std::string id = work.at("id").get<std::string>();
            // One unknown ID is enough to keep the whole folder. An old catalogue with an empty
            // list has none and counts as outdated.
            if (std::none_of(demoWorks().begin(), demoWorks().end(),
                             [&](const DemoWork &demo) { return id == demo.id; }))
                return false;
        }
        return true;
    } catch (const std::exception &) {
        // A file that cannot be read or parsed does not prove to be a demo, so it is not replaced.
        return false;
    }
}

} // namespace

// Returns true only when this call put a new catalogue in place. The test is for catalogue.json,
// not for the folder, so an empty folder made beforehand is filled.
bool ensureDemoCatalogue(const std::filesystem::path &dir)
{
    const bool outdated = std::filesystem::exists(dir / "catalogue.json") && outdatedDemo(dir);
    if (std::filesystem::exists(dir / "catalogue.json") && !outdated)
        return false;
    // Built beside its final place and renamed in one step, so a crash never leaves half a catalogue.
    std::filesystem::path partial = dir;
    // The random ending keeps two processes that start together out of each other's folder. Being
    // a sibling of the final folder, it can normally be renamed without copying files.
    partial += ".partial-" + crypto::hex(crypto::randomBytes(4));
    std::filesystem::create_directories(partial);
    try {
        generate(partial);
        std::error_code ignored;
        std::filesystem::path old;
        // The old catalogue is moved aside only once the new one is complete, and deleted only
        // after that one has taken its place.
        if (outdated) {
            old = dir;
            old += ".old-" + crypto::hex(crypto::randomBytes(4));
            std::filesystem::rename(dir, old);
        }
        // Clears an empty folder out of the way of the rename. A folder that holds other files is
        // not removed; the rename then fails and the handler below takes over.
        if (std::filesystem::exists(dir) && std::filesystem::is_empty(dir, ignored))
            std::filesystem::remove(dir);
        std::filesystem::rename(partial, dir);
        // The new catalogue is already in place, so a failure to delete the old one is ignored and
        // does not turn success into an error.
        if (!old.empty())
            std::filesystem::remove_all(old, ignored);
    } catch (...) {
        // Cleaning up uses an error code, so that a second failure cannot replace the exception
        // being handled.
        std::error_code ignored;
        std::filesystem::remove_all(partial, ignored);
        if (std::filesystem::exists(dir / "catalogue.json"))
            return false; // another process finished first
        // Passes on the original exception, since there is no catalogue to fall back on.
        throw;
    }
    return true;
}

} // namespace velto
