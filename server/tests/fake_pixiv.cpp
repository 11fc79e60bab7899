/*
 * Runs a local HTTP server that answers a handful of Pixiv's JSON and image paths with made-up
 * data. Tests register works, authors and handlers of their own; answer() then records each GET
 * request, lets a registered handler go first, and otherwise matches the path against fixed
 * patterns. The builders of pictures, archives and JSON depend only on their arguments and
 * constants, so a test can compute the very bytes it expects to receive. Requests are served on
 * the server's threads while tests add data or read the record, so m_mutex guards the works,
 * authors, handlers and recorded requests.
 */
#include "fake_pixiv.h"

#include "pixiv/image_encoders.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <zlib.h>

namespace velto::test {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The patterns in answer() spell this path out again, so a change here has to be made there too.
constexpr const char *kPicturePath = "/img/2024/05/01/12/00/00/";

// Page 1 of work 100002 has the path /img-original/img/2024/05/01/12/00/00/100002_p1.png as an
// original, and the same under /img-master/ with .jpg otherwise. The picture pattern in answer()
// takes these parts apart again.
std::string imageUrl(const std::string &id, int page, bool original)
{
    return std::string("https://i.pximg.net/img-") + (original ? "original" : "master") + kPicturePath + id +
           "_p" + std::to_string(page) + (original ? ".png" : ".jpg");
}

// Must keep to the zip pattern in answer(), or the address given in the animation's metadata would
// lead to a 404.
std::string zipUrl(const std::string &id)
{
    return std::string("https://i.pximg.net/img-zip-ugoira") + kPicturePath + id + "_ugoira1920x1080.zip";
}

std::string thumbnailUrl(const std::string &id)
{
    return std::string("https://i.pximg.net/c/250x250_80_a2/img-master") + kPicturePath + id +
           "_p0_square1200.jpg";
}

// Writes the low byte first whatever the machine's own order, as the ZIP format wants. Bits above
// the lowest 16 are dropped.
void putU16(std::string &out, unsigned value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The low half goes first, so 0x04034b50 comes out as the bytes 50 4b 03 04, which start with
// "PK".
void putU32(std::string &out, unsigned long value)
{
    putU16(out, value & 0xFFFF);
    putU16(out, (value >> 16) & 0xFFFF);
}

} // namespace

// The length of this list also sets how many frames the archive and the metadata have, here four.
const std::vector<int> FakePixiv::kFrameDelays = {100, 250, 60, 1000};

// The id must begin with a number, or stoull throws. For 100002 the seed is 92, which makes the
// red value 184; the largest seed, 96, still fits a byte with 192. Green is 40 + 30 per frame, so
// it fits up to frame 7.
std::string FakePixiv::frameBytes(const std::string &id, int frame)
{
    RgbImage image(kFrameWidth, kFrameHeight);
    const unsigned seed = static_cast<unsigned>(std::stoull(id) % 97);
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) {
            std::uint8_t *p = image.at(x, y);
            // A bar that moves with the frame over a colour of the work's own.
            const bool bar = x / 8 == frame % 8;
            // In frame 1 the bar covers x from 8 to 15. Its place repeats after eight frames.
            p[0] = static_cast<std::uint8_t>(bar ? 250 : seed * 2);
            p[1] = static_cast<std::uint8_t>(bar ? 250 : 40 + frame * 30);
            p[2] = static_cast<std::uint8_t>(bar ? 20 : 120);
        }
    return encodeJpeg(image, 90);
}

// Each file adds its header and data to out and a matching entry to directory, which is kept apart
// because it has to follow all the files. An empty list gives just the end record. Sizes and
// offsets are written in 32 bits and the count in 16, so the archive must stay within those.
std::string FakePixiv::zipOf(const std::vector<std::pair<std::string, std::string>> &files, bool deflated)
{
    std::string out;
    std::string directory;
    for (const auto &[name, bytes] : files) {
        std::string packed = bytes;
        if (deflated) {
            z_stream stream{};
            // The negative window size makes zlib write raw deflate data without its own header
            // and checksum, which is the form a ZIP entry holds.
            deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            // Room for the worst case, so one call with Z_FINISH can complete the stream. The
            // string is then cut to the length really written.
            packed.resize(deflateBound(&stream, bytes.size()));
            // zlib's input pointer may be declared without const, but deflate only reads through
            // it.
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
            stream.avail_in = static_cast<uInt>(bytes.size());
            stream.next_out = reinterpret_cast<Bytef *>(packed.data());
            stream.avail_out = static_cast<uInt>(packed.size());
            ::deflate(&stream, Z_FINISH);
            packed.resize(stream.total_out);
            deflateEnd(&stream);
        }
        // Taken over the unpacked bytes even when the entry is deflated, since a reader checks the
        // CRC after unpacking.
        const unsigned long crc =
            crc32(0L, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size()));
        // Read before the header is appended: the directory entry must point at the start of this
        // header.
        const unsigned long offset = out.size();
        const unsigned method = deflated ? 8 : 0;
        putU32(out, 0x04034b50);
        // Version needed, flags, method, time and date. The date 0x21 is 1 January 1980, the first
        // a ZIP can express; being fixed, it keeps the archive the same from run to run.
        putU16(out, 20), putU16(out, 0), putU16(out, method), putU16(out, 0), putU16(out, 0x21);
        // The order is CRC, packed size, unpacked size. The two sizes are equal for a stored file.
        putU32(out, crc), putU32(out, packed.size()), putU32(out, bytes.size());
        putU16(out, name.size()), putU16(out, 0);
        out += name;
        out += packed;
        // The directory entry repeats the header's values and ends with the offset. Both must
        // agree, since readers may use either.
        putU32(directory, 0x02014b50);
        putU16(directory, 20), putU16(directory, 20), putU16(directory, 0), putU16(directory, method);
        putU16(directory, 0), putU16(directory, 0x21);
        putU32(directory, crc), putU32(directory, packed.size()), putU32(directory, bytes.size());
        putU16(directory, name.size()), putU16(directory, 0), putU16(directory, 0), putU16(directory, 0);
        putU16(directory, 0), putU32(directory, 0), putU32(directory, offset);
        directory += name;
    }
    // Has to be taken before the directory is appended, as the end record states where it begins.
    const unsigned long directoryOffset = out.size();
    out += directory;
    putU32(out, 0x06054b50);
    // Two disk numbers, then the count of entries twice: on this disk and in all.
    putU16(out, 0), putU16(out, 0), putU16(out, files.size()), putU16(out, files.size());
    putU32(out, directory.size()), putU32(out, directoryOffset), putU16(out, 0);
    return out;
}

// Names run from 000000.jpg to 000003.jpg. ugoiraMetaAnswer builds the same names, and the two
// must stay in step for a reader to find each frame in the archive.
std::string FakePixiv::framesZip(const std::string &id)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t i = 0; i < kFrameDelays.size(); ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%06zu.jpg", i);
        files.emplace_back(name, frameBytes(id, static_cast<int>(i)));
    }
    return zipOf(files);
}

// An empty zip stands for the work's usual archive address; a test can pass another to send the
// client elsewhere.
json FakePixiv::ugoiraMetaAnswer(const std::string &id, const std::string &zip)
{
    json frames = json::array();
    for (std::size_t i = 0; i < kFrameDelays.size(); ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%06zu.jpg", i);
        frames.push_back({{"file", name}, {"delay", kFrameDelays[i]}});
    }
    return {{"error", false},
            {"message", ""},
            {"body",
             {{"src", zip.empty() ? zipUrl(id) : zip},
              {"originalSrc", zip.empty() ? zipUrl(id) : zip},
              {"mime_type", "image/jpeg"},
              {"frames", frames}}}};
}

// Only the first four bytes look like a JPEG; the rest is repeated text, so it cannot be decoded
// as a picture. Whole units are added until 4000 is reached: for 100002 they have 17 bytes, which
// makes 4016.
std::string FakePixiv::thumbnailBytes(const std::string &id)
{
    std::string bytes("\xff\xd8\xff\xe0", 4);
    while (bytes.size() < 4000)
        bytes += "thumbnail " + id + ";";
    return bytes;
}

// Type 1 counts as manga and type 2 as an animation elsewhere in this code. The urls are null, so
// a client has to ask for the pages to learn the image addresses. One tag has a translation and
// the other none, which covers both forms.
json FakePixiv::workAnswer(const std::string &id, int pages, int type)
{
    const std::pair<int, int> work{pages, type};
    return {{"error", false},
            {"message", ""},
            {"body",
             {{"illustId", id},
              {"illustTitle", "星の海 " + id},
              {"description", "説明"},
              {"userId", "4242"},
              {"userName", "ほしの"},
              {"illustType", work.second},
              {"pageCount", work.first},
              {"width", 1000},
              {"height", 1500},
              {"createDate", "2024-05-01T12:00:00+00:00"},
              {"uploadDate", "2024-05-02T08:00:00+00:00"},
              {"urls", nullptr},
              {"tags",
               {{"tags", json::array({{{"tag", "オリジナル"}, {"translation", {{"en", "original"}}}},
                                      {{"tag", "風景"}, {"locked", true}}})}}}}}};
}

// The width grows with the page, 1000 for page 0 and 1002 for page 2, so mixed-up pages show. The
// three smaller sizes share one address. Zero pages give an empty body array.
json FakePixiv::pagesAnswer(const std::string &id, int pages)
{
    json body = json::array();
    for (int i = 0; i < pages; ++i)
        body.push_back({{"urls",
                         {{"original", imageUrl(id, i, true)},
                          {"regular", imageUrl(id, i, false)},
                          {"small", imageUrl(id, i, false)},
                          {"thumb_mini", imageUrl(id, i, false)}}},
                        {"width", 1000 + i},
                        {"height", 1500}});
    return {{"error", false}, {"message", ""}, {"body", body}};
}

FakePixiv::FakePixiv()
{
    m_server.Get(".*", [this](const httplib::Request &req, httplib::Response &res) { answer(req, res); });
    // The system picks a free port, so servers running at once do not collide. Binding before the
    // thread starts means the port is known and the object can hand it out.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // The constructor returns only once the server runs, so a test can send requests at once and
    // the destructor's stop() finds a running server.
    while (!m_server.is_running())
        std::this_thread::sleep_for(1ms);
}

// stop() makes the listening call return, which lets the thread end. Joining first would wait
// forever, and destroying a thread not yet joined ends the program.
FakePixiv::~FakePixiv()
{
    m_server.stop();
    m_thread.join();
}

// Adding an id again replaces its page count and type.
void FakePixiv::addWork(const std::string &id, int pages, int type)
{
    std::lock_guard lock(m_mutex);
    m_works[id] = {pages, type};
}

// The listed works need not be added with addWork; those that were not count as one page of type 0
// in the author's answers.
void FakePixiv::addAuthor(const std::string &userId, const std::string &name,
                          const std::vector<std::string> &workIds)
{
    std::lock_guard lock(m_mutex);
    m_authors[userId] = {name, workIds};
}

// The text names the kind, id and page, so two different pictures never have equal bytes. The size
// reaches 300000 and passes it by less than one unit.
std::string FakePixiv::pictureBytes(const std::string &id, int page, bool original)
{
    std::string bytes = original ? std::string("\x89PNG\r\n\x1a\n", 8) : std::string("\xff\xd8\xff\xe0", 4);
    const std::string unit =
        (original ? "original " : "regular ") + id + " page " + std::to_string(page) + ";";
    while (bytes.size() < 300000)
        bytes += unit;
    return bytes;
}

// Equals the last part of the address imageUrl builds for an original.
std::string FakePixiv::originalName(const std::string &id, int page)
{
    return id + "_p" + std::to_string(page) + ".png";
}

// The path must match exactly, without the query. A second handler for the same path replaces the
// first.
void FakePixiv::on(const std::string &path, Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handlers[path] = std::move(handler);
}

// Returns a copy made under the lock, so the caller can go through it while requests keep coming
// in.
std::vector<Seen> FakePixiv::seen()
{
    std::lock_guard lock(m_mutex);
    return m_seen;
}

// Searching backwards from position 0 finds the prefix only at the very start. The prefix
// /ajax/illust/100002 therefore also counts that work's /pages requests.
std::size_t FakePixiv::countOf(const std::string &prefix)
{
    const auto all = seen();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const Seen &s) { return s.path.rfind(prefix, 0) == 0; }));
}

void FakePixiv::answer(const httplib::Request &req, httplib::Response &res)
{
    Handler handler;
    std::pair<int, int> work{0, 0};
    bool known = false;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before anything is decided, so requests that end in a refusal or a 404 are
        // counted too.
        m_seen.push_back({req.path, req.params, req.get_header_value("Referer"),
                          req.get_header_value("Cookie"), req.get_header_value("User-Agent"),
                          req.get_header_value("Accept-Encoding"), std::chrono::steady_clock::now()});
        if (auto found = m_handlers.find(req.path); found != m_handlers.end())
            handler = found->second;
    }
    // Called on a copy after the lock is released, so a slow handler does not hold up other
    // requests. It also skips the Referer check below.
    if (handler)
        return handler(req, res);
    std::smatch match;
    // The second group stays unmatched for the work itself, which is how the branches below tell
    // it from its pages. Being static, the patterns are compiled once.
    static const std::regex illust(R"(/ajax/illust/(\d+)(/pages|/ugoira_meta)?)");
    static const std::regex author(R"(/ajax/user/(\d+)/profile/(all|illusts))");
    static const std::regex zip(R"(/img-zip-ugoira/img/2024/05/01/12/00/00/(\d+)_ugoira1920x1080\.zip)");
    static const std::regex thumbnail(
        R"(/c/250x250_80_a2/img-master/img/2024/05/01/12/00/00/(\d+)_p0_square1200\.jpg)");
    static const std::regex picture(
        R"(/img-(original|master)/img/2024/05/01/12/00/00/(\d+)_p(\d+)\.(png|jpg))");
    if ((req.path.rfind("/img-", 0) == 0 || req.path.rfind("/c/", 0) == 0) &&
        req.get_header_value("Referer").empty()) {
        // Pixiv's image host refuses requests that do not come from its pages.
        res.status = 403;
        return;
    }
    if (std::regex_match(req.path, match, illust)) {
        const std::string id = match[1];
        {
            std::lock_guard lock(m_mutex);
            if (auto found = m_works.find(id); found != m_works.end())
                work = found->second, known = true;
        }
        if (!known) {
            res.status = 404;
            res.set_content(
                R"({"error":true,"message":"該当作品は削除されたか、存在しない作品IDです。","body":[]})",
                "application/json");
            return;
        }
        if (match[2] == "/ugoira_meta") {
            if (work.second != 2) {
                res.status = 400;
                res.set_content(R"({"error":true,"message":"うごイラではありません","body":[]})",
                                "application/json");
                return;
            }
            res.set_content(ugoiraMetaAnswer(id, "").dump(), "application/json");
            return;
        }
        // The metadata path has already returned, so a matched second group can only mean /pages
        // here.
        json answer =
            match[2].matched ? pagesAnswer(id, work.first) : workAnswer(id, work.first, work.second);
        if (match[2].matched && work.second == 2) // an animation's page is its frame size
            for (json &page : answer["body"])
                page["width"] = kFrameWidth, page["height"] = kFrameHeight;
        res.set_content(answer.dump(), "application/json");
        return;
    }
    if (std::regex_match(req.path, match, author)) {
        Author found;
        std::map<std::string, std::pair<int, int>> works;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_authors.find(match[1]);
            if (it != m_authors.end())
                found = it->second, known = true;
            // Copied so that the answer is built from one consistent state without holding the
            // lock.
            works = m_works;
        }
        if (!known) {
            res.status = 404;
            res.set_content(R"({"error":true,"message":"ユーザーが見つかりません","body":[]})",
                            "application/json");
            return;
        }
        // Gives the pages and type of a work.
        const auto kind = [&](const std::string &id) {
            const auto it = works.find(id);
            return it == works.end() ? std::pair<int, int>{1, 0} : it->second;
        };
        json body;
        if (match[2] == "all") {
            json illusts = json::object(), manga = json::object();
            // The ids are keys with null values. Animations go with the illustrations, as only
            // type 1 is manga.
            for (const std::string &id : found.works)
                (kind(id).second == 1 ? manga : illusts)[id] = nullptr;
            // Pixiv sends an empty array, not an empty object, for a kind the author has none of.
            body = {{"illusts", illusts.empty() ? json::array() : illusts},
                    {"manga", manga.empty() ? json::array() : manga},
                    {"novels", json::array()},
                    {"pickup", json::array()}};
        } else {
            json details = json::object();
            const auto count = req.get_param_value_count("ids[]");
            for (std::size_t i = 0; i < count; ++i) {
                const std::string id = req.get_param_value("ids[]", i);
                // Ids that are not this author's are left out without an error. One asked for
                // twice still appears once, as the id is the key.
                if (std::find(found.works.begin(), found.works.end(), id) == found.works.end())
                    continue;
                details[id] = {{"id", id},
                               {"title", "作品 " + id},
                               {"illustType", kind(id).second},
                               {"pageCount", kind(id).second == 2 ? 1 : kind(id).first},
                               {"url", thumbnailUrl(id)},
                               {"userId", std::string(match[1])},
                               {"userName", found.name},
                               {"tags", json::array()}};
            }
            body = {{"works", details}, {"extraData", {{"meta", {{"title", found.name}}}}}};
        }
        res.set_content(json{{"error", false}, {"message", ""}, {"body", body}}.dump(), "application/json");
        return;
    }
    // Neither archives, thumbnails nor pictures are checked against the registered works, so an id
    // that was never added gets its bytes as well.
    if (std::regex_match(req.path, match, zip)) {
        res.set_content(framesZip(match[1]), "application/zip");
        return;
    }
    if (std::regex_match(req.path, match, thumbnail)) {
        res.set_content(thumbnailBytes(match[1]), "image/jpeg");
        return;
    }
    if (std::regex_match(req.path, match, picture)) {
        // The groups are kind, id, page and extension. The kind decides the bytes and the
        // extension the content type.
        res.set_content(pictureBytes(match[2], std::stoi(match[3]), match[1] == "original"),
                        match[4] == "png" ? "image/png" : "image/jpeg");
        return;
    }
    res.status = 404;
}

} // namespace velto::test
