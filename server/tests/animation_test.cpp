// Animated works: the zip reader against hostile archives, the animated WebP read back with
// libwebp's decoder, and the service answering for animated works from Pixiv and the catalogue.
#include "fake_pixiv.h"
#include "pixiv/animation.h"
#include "pixiv/zip_reader.h"
#include "test_server.h"

#include <functional>
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/demux.h>

namespace velto::test {
namespace {

using namespace std::chrono_literals;

// What a decoder sees in an animated WebP, in playing order. delays and formats are filled by two
// separate passes, so their sizes match only when both passes read every frame.
struct Animation {
    int width = 0;
    int height = 0;
    std::vector<int> delays;
    std::vector<int> formats; // per frame: 1 lossy, 2 lossless
};

// What libwebp's own decoder makes of `bytes`; no frames when it cannot read them.
Animation readBack(const std::string &bytes)
{
    Animation animation;
    const WebPData data{reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    // The decoder only points at the bytes, so the string must outlive it, as it does for the
    // length of this call.
    WebPAnimDecoder *decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder)
        return animation;
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    animation.width = static_cast<int>(info.canvas_width);
    animation.height = static_cast<int>(info.canvas_height);
    int previous = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        // The pixels belong to the decoder and are not freed here.
        std::uint8_t *pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp))
            break;
        // libwebp reports when a frame ends, counted from the start of the animation, so a frame's
        // delay is the difference from the one before. Ends at 20, 65555 and 65575 ms give delays
        // of 20, 65535 and 20.
        animation.delays.push_back(timestamp - previous);
        previous = timestamp;
    }
    WebPAnimDecoderDelete(decoder);
    // The animation decoder returns finished pixels and not how they were stored, so a second pass
    // looks at each frame's own bitstream.
    if (WebPDemuxer *demux = WebPDemux(&data)) {
        WebPIterator frame;
        // Frames are numbered from 1 here, as 0 would mean the last one.
        if (WebPDemuxGetFrame(demux, 1, &frame)) {
            do {
                WebPBitstreamFeatures features;
                if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &features) == VP8_STATUS_OK)
                    animation.formats.push_back(features.format);
            } while (WebPDemuxNextFrame(&frame));
            WebPDemuxReleaseIterator(&frame);
        }
        WebPDemuxDelete(demux);
    }
    return animation;
}

// The frame list that goes with FakePixiv::framesZip: names count up from 000000.jpg, and each
// takes its delay from kFrameDelays.
std::vector<AnimationFrame> fakeFrames()
{
    std::vector<AnimationFrame> frames;
    for (std::size_t i = 0; i < FakePixiv::kFrameDelays.size(); ++i) {
        char name[16];
        // Six digits and the extension make 10 characters, which fits the buffer with its
        // terminator.
        std::snprintf(name, sizeof name, "%06zu.jpg", i);
        frames.push_back({name, FakePixiv::kFrameDelays[i]});
    }
    return frames;
}

// Overwrites four bytes in the little-endian order zip uses: 5000 becomes 88 13 00 00. The string
// does not grow, so all four positions must already exist.
void putU32At(std::string &bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Finds the nth central directory header, counted from 0, by its signature. It searches the raw
// bytes from the start, so it holds only for archives whose file data does not contain that
// signature.
std::size_t centralHeader(const std::string &zip, int nth = 0)
{
    std::size_t at = zip.find("PK\x01\x02");
    // Moving on 4 bytes steps over the signature just found, otherwise the same one would be found
    // again.
    while (nth-- > 0)
        at = zip.find("PK\x01\x02", at + 4);
    return at;
}

// Reads every entry of `zip`; the ZipError's text, or "" when all went well.
std::string readAll(const std::string &zip, const ZipLimits &limits = {})
{
    // Damage may be noticed when the archive is opened or only when an entry is unpacked, so both
    // happen inside the try.
    try {
        ZipReader reader(zip, limits);
        for (const ZipEntry &entry : reader.entries())
            reader.read(entry);
        return "";
    } catch (const ZipError &error) {
        return error.what();
    }
}

TEST(ZipReader, ReadsStoredAndDeflatedEntries)
{
    // A long run of one letter deflates to far fewer bytes, so packed and unpacked sizes clearly
    // differ in the deflated round.
    const std::string big(100000, 'z');
    for (const bool deflated : {false, true}) {
        SCOPED_TRACE(deflated ? "deflated" : "stored");
        const std::string zip = FakePixiv::zipOf({{"a.txt", "hello"}, {"big.bin", big}}, deflated);
        ZipReader reader(zip);
        ASSERT_EQ(reader.entries().size(), 2u);
        ASSERT_NE(reader.find("big.bin"), nullptr);
        EXPECT_EQ(reader.read(*reader.find("big.bin")), big);
        EXPECT_EQ(reader.read(*reader.find("a.txt")), "hello");
        EXPECT_EQ(reader.find("missing"), nullptr);
    }
}

TEST(ZipReader, HostileArchivesAreRefusedWithAReason)
{
    const std::string plain = FakePixiv::zipOf({{"000000.jpg", "frame zero"}, {"000001.jpg", "frame one"}});
    // 8 MiB of zeros, which deflate to a small archive.
    const std::string zeros(8 << 20, '\0');
    struct Case {
        const char *name;
        // A function, so that each archive is built in the loop under its own trace.
        std::function<std::string()> make;
        ZipLimits limits;
        const char *reason;
    };
    // Turns an edit into an archive maker. The maker works on its own copy of the plain archive,
    // so one case's damage does not reach the next.
    const auto changed = [&plain](std::function<void(std::string &)> change) {
        return [plain, change] {
            std::string zip = plain;
            change(zip);
            return zip;
        };
    };
    ZipLimits threeEntries;
    threeEntries.maxEntries = 3;
    ZipLimits small;
    small.maxArchiveBytes = 100;
    ZipLimits oneMegabyte;
    oneMegabyte.maxEntryBytes = 1 << 20;
    // Each case damages one thing and names the words its refusal must contain. The offsets are
    // those of the zip format: in a central header the packed size is at 20, the unpacked size at
    // 24 and the local header's position at 42. A local header is 30 bytes, followed by the name.
    // The end record takes the last 22 bytes, so size - 6 is its field for where the directory
    // starts, and cutting off 10 bytes breaks that record.
    const Case cases[] = {
        {"empty file", [] { return std::string(); }, {}, "too short"},
        {"no entries", [] { return FakePixiv::zipOf({}); }, {}, "empty"},
        {"not a zip", [] { return std::string(5000, 'x'); }, {}, "no end of central directory"},
        {"cut short", [&] { return plain.substr(0, plain.size() - 10); }, {}, "no end of central directory"},
        {"wrong local signature", changed([](std::string &z) { z[0] = 'X'; }), {}, "local header is missing"},
        {"wrong central signature",
         changed([](std::string &z) { z[centralHeader(z)] = 'X'; }),
         {},
         "central directory is damaged"},
        {"data past the directory",
         changed([](std::string &z) {
             // Both sizes are raised together, because a stored entry whose two sizes differ would
             // be wrong for another reason.
             putU32At(z, centralHeader(z) + 20, 5000);
             putU32At(z, centralHeader(z) + 24, 5000);
         }),
         {},
         "truncated"},
        {"directory past the end",
         changed([](std::string &z) { putU32At(z, z.size() - 6, 1u << 30); }),
         {},
         "outside the archive"},
        {"too many entries",
         [] {
             // One entry more than the limit of 3.
             return FakePixiv::zipOf({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
         },
         threeEntries, "more than 3 entries"},
        {"oversized archive", [&] { return plain; }, small, "larger than 100 bytes"},
        {"deflate bomb",
         [&] {
             // Declares its true size of 8 MiB against a limit of 1 MiB.
             return FakePixiv::zipOf({{"bomb", zeros}}, true);
         },
         oneMegabyte, "unpacks to more than"},
        {"bomb that lies about its size",
         [&] {
             std::string zip = FakePixiv::zipOf({{"bomb", zeros}}, true);
             // Only the declared size is changed: 100 bytes are promised and 8 MiB come out. The
             // default limits apply, so the refusal has to come from comparing the two.
             putU32At(zip, centralHeader(zip) + 24, 100);
             return zip;
         },
         {},
         "does not unpack to the size it declares"},
        {"encrypted",
         changed([](std::string &z) {
             // Bit 0 of the flags marks an encrypted entry. It is set in the local and the central
             // header, so the two still agree.
             z[6] |= 1;
             z[centralHeader(z) + 8] |= 1;
         }),
         {},
         "encrypted"},
        {"zip64 sizes",
         changed([](std::string &z) { putU32At(z, centralHeader(z) + 20, 0xFFFFFFFF); }),
         {},
         "zip64"},
        {"unknown method",
         changed([](std::string &z) {
             // The method is changed in both headers for the same reason, so the refusal is about
             // the method and not about a mismatch.
             z[8] = 12;
             z[centralHeader(z) + 10] = 12;
         }),
         {},
         "method 12"},
        {"damaged data", changed([](std::string &z) { z[30 + 10] ^= 0x55; }), {}, "checksum"},
        {"name too long",
         [] {
             // The name alone is 300 characters; the content is harmless.
             return FakePixiv::zipOf({{std::string(300, 'n'), "x"}});
         },
         {},
         "longer than"},
        {"same name twice",
         [] {
             // Two entries under one name would leave it open which of them find() means.
             return FakePixiv::zipOf({{"a", "1"}, {"a", "2"}});
         },
         {},
         "twice"},
        {"overlapping entries",
         [] {
             // The second entry's local header hides inside the first entry's data.
             const std::string inner = FakePixiv::zipOf({{"b", "xyz"}});
             // Exactly one local header, the name b and its three bytes. The inner directory is
             // cut off, so centralHeader() does not trip over a second set of headers.
             const std::string local = inner.substr(0, 30 + 1 + 3);
             std::string zip = FakePixiv::zipOf({{"a", local}, {"b", "xyz"}});
             // The first entry's data starts at 31, after 30 bytes of header and a one-letter
             // name, and that is where the hidden header lies. It matches the second entry in name
             // and content, so nothing but the overlap is wrong.
             putU32At(zip, centralHeader(zip, 1) + 42, 30 + 1);
             return zip;
         },
         {},
         "overlap"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reason = readAll(c.make(), c.limits);
        // An archive that was accepted gives an empty text, in which no reason is found, so that
        // fails here too.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << "refused for: " << reason;
    }
}

TEST(AnimatedWebp, FramesKeepTheirOrderAndDelays)
{
    // The default options are used, so this also pins down what they produce.
    const std::string webp = animatedWebpFromZip(FakePixiv::framesZip("5580001"), fakeFrames(), {});
    const Animation animation = readBack(webp);
    EXPECT_EQ(animation.width, FakePixiv::kFrameWidth);
    EXPECT_EQ(animation.height, FakePixiv::kFrameHeight);
    EXPECT_EQ(animation.delays, FakePixiv::kFrameDelays);
    EXPECT_EQ(animation.formats, std::vector<int>(FakePixiv::kFrameDelays.size(), 1)) << "lossy by default";

    // The same frames again with one option changed, so the format is the only thing expected to
    // differ.
    AnimationOptions lossless;
    lossless.lossless = true;
    EXPECT_EQ(readBack(animatedWebpFromZip(FakePixiv::framesZip("5580001"), fakeFrames(), lossless)).formats,
              std::vector<int>(FakePixiv::kFrameDelays.size(), 2));

    // Delays out of range are clamped, frames may be listed in any order and deflated.
    std::vector<AnimationFrame> frames = {{"000002.jpg", 0}, {"000000.jpg", 1000000}, {"000001.jpg", 20}};
    // The files are stored in name order while the list starts with 000002.jpg. The delays follow
    // the list: 0 is raised to 20, 1000000 is cut to 65535 and 20 stays.
    const std::string deflated = FakePixiv::zipOf({{"000000.jpg", FakePixiv::frameBytes("1", 0)},
                                                   {"000001.jpg", FakePixiv::frameBytes("1", 1)},
                                                   {"000002.jpg", FakePixiv::frameBytes("1", 2)}},
                                                  true);
    EXPECT_EQ(readBack(animatedWebpFromZip(deflated, frames, {})).delays, (std::vector<int>{20, 65535, 20}));
}

TEST(AnimatedWebp, FramesItCannotReadAreRefused)
{
    const std::string jpeg = FakePixiv::frameBytes("1", 0);
    // Same size as the JPEG frames, so it can only be refused for its format.
    const std::string png = encodePng(RgbImage(FakePixiv::kFrameWidth, FakePixiv::kFrameHeight));
    // Twice as wide at the same height: 128x48 against 64x48.
    const std::string larger = encodeJpeg(RgbImage(FakePixiv::kFrameWidth * 2, FakePixiv::kFrameHeight), 80);
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<AnimationFrame> frames;
        std::uint64_t maxTotalPixels;
        const char *reason;
    };
    // Far more than these small frames need, so the pixel limit stays out of the way in the other
    // cases.
    const std::uint64_t any = 400'000'000;
    // The damaged JPEG keeps its first four bytes, so it is still recognised as a JPEG and fails
    // only in decoding. In the last case a frame has 64 x 48 = 3072 pixels: one fits into 5000,
    // two make 6144 and do not, so the limit must count all frames together.
    const Case cases[] = {
        {"no frames listed", {{"a.jpg", jpeg}}, {}, any, "no frames"},
        {"frame not in the zip", {{"a.jpg", jpeg}}, {{"b.jpg", 50}}, any, "not in the archive"},
        {"PNG frame", {{"a.jpg", jpeg}, {"b.png", png}}, {{"a.jpg", 50}, {"b.png", 50}}, any, "only JPEG"},
        {"text frame", {{"a.jpg", "hello, I am no picture"}}, {{"a.jpg", 50}}, any, "not a picture"},
        {"damaged JPEG",
         {{"a.jpg", jpeg.substr(0, 4) + std::string(200, '\x01')}},
         {{"a.jpg", 50}},
         any,
         "cannot be decoded"},
        {"frames of two sizes",
         {{"a.jpg", jpeg}, {"b.jpg", larger}},
         {{"a.jpg", 50}, {"b.jpg", 50}},
         any,
         "the first 64x48"},
        {"too many pixels",
         {{"a.jpg", jpeg}, {"b.jpg", jpeg}},
         {{"a.jpg", 50}, {"b.jpg", 50}},
         5000,
         "pixels in all"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AnimationOptions options;
        options.maxTotalPixels = c.maxTotalPixels;
        try {
            animatedWebpFromZip(FakePixiv::zipOf(c.files), c.frames, options);
            // Reached only when nothing was thrown. Another exception type is not caught here and
            // fails the test as well.
            ADD_FAILURE() << "taken";
        } catch (const AnimationError &error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }

    // Encoding is bounded in time as well: past the deadline no further frame is taken.
    AnimationOptions late;
    // A negative limit puts the deadline in the past from the start, so the test neither waits nor
    // depends on the machine's speed.
    late.maxEncodeTime = std::chrono::milliseconds(-1);
    try {
        animatedWebpFromZip(FakePixiv::framesZip("1"), fakeFrames(), late);
        ADD_FAILURE() << "encoded past its time";
    } catch (const AnimationError &error) {
        EXPECT_NE(std::string(error.what()).find("took longer"), std::string::npos) << error.what();
    }
}

// Runs the service against a fake Pixiv. Each test gets a fresh pair and a token of its own; it
// describes works to the fake, then asks the service for them as a client would.
class AnimatedWorks : public ::testing::Test {
protected:
    void SetUp() override { token = server->login()["token"]; }

    // Points both the web and the picture addresses at the fake, so no request is meant for the
    // real site. The short interval and time limit keep the tests quick. It is separate from the
    // fixture's setup so that a test can start a server with further settings.
    static void upstream(Settings &settings, const FakePixiv &fake)
    {
        settings.sourcePixiv = true;
        settings.upstream.webBase = fake.url();
        settings.upstream.imageBase = fake.url();
        settings.upstream.interval = 5ms;
        settings.upstream.totalTimeout = 2000ms;
    }

    Reply resolve(const std::string &id, const std::string &mode = "temporary")
    {
        return server->post("/api/pixiv/resolve", {{"input", id}, {"cacheMode", mode}}, token);
    }

    // Declared before the server: its address is needed while the server is being built, and
    // members are destroyed in reverse, so the server stops before the fake it talks to.
    FakePixiv fake;
    std::unique_ptr<TestServer> server =
        std::make_unique<TestServer>([this](Settings &settings) { upstream(settings, fake); });
    std::string token;
};

TEST_F(AnimatedWorks, AnAnimatedWorkIsOnePageWhoseOriginalIsAnAnimatedWebp)
{
    // Works must be added before they are resolved, since the service asks the fake at that
    // moment.
    fake.addWork("5580001", 1, 2);
    const Reply reply = resolve("5580001");
    ASSERT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(reply.body["data"]["type"], "ugoira");
    ASSERT_EQ(reply.body["data"]["pages"].size(), 1u);
    EXPECT_EQ(reply.body["data"]["pages"][0]["width"], FakePixiv::kFrameWidth);
    EXPECT_EQ(reply.body["data"]["pages"][0]["height"], FakePixiv::kFrameHeight);

    const std::string path = "/api/pixiv/images/5580001/0/original";
    const Reply original = server->get(path, token);
    ASSERT_EQ(original.status, 200) << original.raw;
    EXPECT_EQ(original.header("Content-Type"), "image/webp");
    // Checks the body as a client receives it, so fetching, unpacking, encoding and sending are
    // all covered.
    const Animation animation = readBack(original.raw);
    EXPECT_EQ(animation.delays, FakePixiv::kFrameDelays);
    EXPECT_EQ(animation.formats, std::vector<int>(FakePixiv::kFrameDelays.size(), 1));

    // Kept like any original: the second request is answered from disk.
    const Reply again = server->get(path, token);
    EXPECT_EQ(again.raw, original.raw);
    // Two requests for the original but a single download of the frames, which shows that the
    // second did not go back to the source.
    EXPECT_EQ(fake.countOf("/img-zip-ugoira/"), 1u);
    const std::filesystem::path kept =
        server->dataDir() / "originals" / "5580001" / "5580001_ugoira1920x1080.webp";
    // The kept file holds the finished WebP, byte for byte what was sent, and not the zip.
    EXPECT_EQ(readFile(kept), original.raw);
    EXPECT_TRUE(std::filesystem::is_empty(server->dataDir() / "incoming")) << "the zip is not left behind";

    // The preview is the first frame Pixiv shows, a still picture.
    const Reply preview = server->get("/api/pixiv/images/5580001/0/preview", token);
    ASSERT_EQ(preview.status, 200);
    EXPECT_EQ(preview.header("Content-Type"), "image/jpeg");
    // Compared byte for byte, so the preview is passed on and not encoded again.
    EXPECT_EQ(preview.raw, FakePixiv::pictureBytes("5580001", 0, false));
}

TEST_F(AnimatedWorks, TheLosslessSettingIsHonoured)
{
    // The fixture has already started a server with the default settings. It is stopped first, and
    // a new one is started against the same fake.
    server.reset();
    server = std::make_unique<TestServer>([this](Settings &settings) {
        upstream(settings, fake);
        settings.upstream.ugoiraLossless = true;
    });
    // The token from SetUp came from the server that has just been replaced, so a new login is
    // needed.
    token = server->login()["token"];
    fake.addWork("5580002", 1, 2);
    ASSERT_EQ(resolve("5580002", "none").status, 200);
    const Reply original = server->get("/api/pixiv/images/5580002/0/original", token);
    ASSERT_EQ(original.status, 200) << original.raw;
    const Animation animation = readBack(original.raw);
    EXPECT_EQ(animation.delays, FakePixiv::kFrameDelays);
    // 2 is lossless, where the default gives 1 for every frame.
    EXPECT_EQ(animation.formats, std::vector<int>(FakePixiv::kFrameDelays.size(), 2));
}

TEST_F(AnimatedWorks, HostileFramesGiveAClearAnswer)
{
    const std::string frame = FakePixiv::frameBytes("1", 0);
    const std::string zeros(8 << 20, '\0');
    // The same trick as in the reader's own test: the directory promises 100 bytes and the data
    // unpacks to 8 MiB.
    std::string lying = FakePixiv::zipOf({{"000000.jpg", zeros}}, true);
    putU32At(lying, centralHeader(lying) + 24, 100);
    std::vector<std::pair<std::string, std::string>> many;
    // The names are the numbers 0 to 2099, all different, so the archive is refused for their
    // count and not for a repeated name.
    for (int i = 0; i < 2100; ++i)
        many.emplace_back(std::to_string(i), "x");
    struct Case {
        const char *name;
        std::string zip;
        const char *code;
    };
    // The first two do not begin with a local file header: one is a web page, the other a bare end
    // record. They count as a bad response. The rest begin like a real zip and fail later, in
    // reading or encoding, which has its own code.
    const Case cases[] = {
        {"not a zip", "<html>not found</html>", "PIXIV_BAD_RESPONSE"},
        {"no entries", FakePixiv::zipOf({}), "PIXIV_BAD_RESPONSE"},
        {"cut short", FakePixiv::framesZip("1").substr(0, 3000), "PIXIV_BAD_ANIMATION"},
        {"bomb", lying, "PIXIV_BAD_ANIMATION"},
        {"too many entries", FakePixiv::zipOf(many), "PIXIV_BAD_ANIMATION"},
        {"frame no picture", FakePixiv::zipOf({{"000000.jpg", "text"}, {"000001.jpg", frame}}),
         "PIXIV_BAD_ANIMATION"},
        {"frames missing", FakePixiv::zipOf({{"000000.jpg", frame}}), "PIXIV_BAD_ANIMATION"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new id for each case, from 5581001 on, so no case can be answered with something kept
        // from an earlier one.
        const std::string id = std::to_string(5581000 + ++n);
        fake.addWork(id, 1, 2);
        // The handler keeps its own copy of the archive, as it stays registered after this round
        // of the loop.
        fake.on("/img-zip-ugoira/img/2024/05/01/12/00/00/" + id + "_ugoira1920x1080.zip",
                [zip = c.zip](const httplib::Request &, httplib::Response &res) {
                    res.set_content(zip, "application/zip");
                });
        // Resolving succeeds in every case, because only the metadata is read then. The frames are
        // judged when the original is asked for.
        ASSERT_EQ(resolve(id, "none").status, 200);
        const Reply reply = server->get("/api/pixiv/images/" + id + "/0/original", token);
        // 502 says that the fault lies with the source and not with the client's request.
        EXPECT_EQ(reply.status, 502) << reply.raw;
        EXPECT_EQ(reply.errorCode(), c.code);
        EXPECT_FALSE(reply.message().empty());
    }
    // Checked once after all cases: no failure along the way may leave its download behind.
    EXPECT_TRUE(std::filesystem::is_empty(server->dataDir() / "incoming"));
    // The service itself must still answer after all of this.
    EXPECT_EQ(server->get("/healthz").status, 200);
}

TEST_F(AnimatedWorks, HostileMetadataIsRefused)
{
    // Each answer is valid JSON with one thing wrong: frames is not a list, the list is empty, src
    // is missing, file is not a string, delay is not a number, the address contains a space, or
    // body is a list instead of an object.
    const char *const answers[] = {
        R"({"error":false,"body":{"src":"https://i.pximg.net/a.zip","frames":"all"}})",
        R"({"error":false,"body":{"src":"https://i.pximg.net/a.zip","frames":[]}})",
        R"({"error":false,"body":{"frames":[{"file":"000000.jpg","delay":10}]}})",
        R"({"error":false,"body":{"src":"https://i.pximg.net/a.zip","frames":[{"file":true,"delay":10}]}})",
        R"({"error":false,"body":{"src":"https://i.pximg.net/a.zip","frames":[{"file":"a","delay":"x"}]}})",
        R"({"error":false,"body":{"src":"https://i.pximg.net/a b.zip","frames":[{"file":"a","delay":1}]}})",
        R"({"error":false,"body":[]})",
    };
    int n = 0;
    for (const char *answer : answers) {
        SCOPED_TRACE(answer);
        const std::string id = std::to_string(5582000 + ++n);
        fake.addWork(id, 1, 2);
        fake.on("/ajax/illust/" + id + "/ugoira_meta",
                [answer](const httplib::Request &, httplib::Response &res) {
                    res.set_content(answer, "application/json");
                });
        // Unlike damaged frames, bad metadata is noticed while resolving, so no request for the
        // picture is needed.
        const Reply reply = resolve(id);
        EXPECT_EQ(reply.status, 502) << reply.raw;
        EXPECT_EQ(reply.errorCode(), "PIXIV_BAD_RESPONSE");
    }
    // 2001 frames, one above the limit. Each entry is well formed, so only their number can be the
    // reason.
    std::string longList = R"({"error":false,"body":{"src":"https://i.pximg.net/a.zip","frames":[)";
    for (int i = 0; i < 2001; ++i)
        longList += std::string(i ? "," : "") + R"({"file":"f","delay":50})";
    longList += "]}}";
    fake.addWork("5582100", 1, 2);
    fake.on("/ajax/illust/5582100/ugoira_meta",
            [&longList](const httplib::Request &, httplib::Response &res) {
                res.set_content(longList, "application/json");
            });
    EXPECT_EQ(resolve("5582100").errorCode(), "PIXIV_BAD_RESPONSE") << "more than 2000 frames";
}

// Uses a server with the default test settings and no fake Pixiv, so the work comes from the
// built-in catalogue.
TEST(CatalogueAnimation, TheDemoAnimatedWorkIsAnAnimatedWebpWithAStillPreview)
{
    TestServer server;
    const std::string token = server.login()["token"];
    const Reply reply = server.post("/api/pixiv/resolve", {{"input", "100013"}}, token);
    ASSERT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(reply.body["data"]["type"], "ugoira");
    ASSERT_EQ(reply.body["data"]["pages"].size(), 1u);

    const Reply original = server.get("/api/pixiv/images/100013/0/original", token);
    ASSERT_EQ(original.status, 200);
    EXPECT_EQ(original.header("Content-Type"), "image/webp");
    const Animation animation = readBack(original.raw);
    EXPECT_EQ(animation.width, 480);
    // Six frames with uneven delays, so a mix-up in order or a single averaged delay would show.
    EXPECT_EQ(animation.delays, (std::vector<int>{120, 80, 200, 80, 400, 700}));

    const Reply preview = server.get("/api/pixiv/images/100013/0/preview", token);
    ASSERT_EQ(preview.status, 200);
    EXPECT_EQ(preview.header("Content-Type"), "image/jpeg");
    // A JPEG file begins with these three bytes, so the body is checked as well as the header that
    // announces it.
    EXPECT_EQ(preview.raw.substr(0, 3), "\xff\xd8\xff");
}

} // namespace
} // namespace velto::test
