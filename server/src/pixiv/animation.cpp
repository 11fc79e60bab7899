/*
 * Turns a zip of JPEG frames, or frames already decoded, into one endlessly looping animated WebP.
 * For a zip, the frame names are looked up first, then a process-wide turn is awaited, and then
 * each frame is unpacked, decoded and handed to the writer before the next is touched. The first
 * frame fixes the size for the rest. Frame delays become running start times, and the writer's
 * finish must come last because it supplies the end time of the final frame.
 */
#include "pixiv/animation.h"

#include "pixiv/picture_type.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <semaphore>
#include <thread>
#include <webp/encode.h>
#include <webp/mux.h>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace velto {

namespace {

using SteadyClock = std::chrono::steady_clock;

// `manager` must stay the first member: libjpeg hands back only a pointer to it, and jpegFailed
// casts that pointer to the whole struct.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which would exit the process. It must not return, and the
// jump is valid only while the decompressJpeg call that set it is still running.
[[noreturn]] void jpegFailed(j_common_ptr info)
{
    auto *errors = reinterpret_cast<JpegErrors *>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

enum class JpegResult { Ok, Failed, TooLarge };

// Plain C state only between setjmp and longjmp: `image` belongs to the caller, and is only
// resized once the header has been read and the size checked.
JpegResult decompressJpeg(std::string_view bytes, std::uint64_t maxPixels, RgbImage &image,
                          JpegErrors &errors)
{
    // Zeroed so that jpeg_destroy_decompress on the error path is harmless even if creating the
    // decompressor is what failed.
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFailed;
    // Zero on the direct call; a libjpeg error in any later step comes back here with 1, the
    // message already written into `errors`.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return JpegResult::Failed;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Judged from the header alone, before memory is taken for pixels. With a limit of 1,000,000,
    // 1000x1000 passes and 1001x1000 is refused.
    if (info.image_width == 0 || info.image_height == 0 ||
        std::uint64_t(info.image_width) * info.image_height > maxPixels) {
        jpeg_destroy_decompress(&info);
        return JpegResult::TooLarge;
    }
    // Has to be set between reading the header and starting decompression. It is what makes three
    // bytes per pixel true for the buffer below, for greyscale files too.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    image.width = static_cast<int>(info.output_width);
    image.height = static_cast<int>(info.output_height);
    image.pixels.resize(std::size_t(info.output_width) * info.output_height * 3);
    // Rows are packed without padding: a 4x2 picture takes 24 bytes with a stride of 12, so its
    // second row starts at byte 12.
    const std::size_t stride = std::size_t(info.output_width) * 3;
    // jpeg_read_scanlines advances output_scanline itself, which both moves the row pointer and
    // ends the loop.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.pixels.data() + std::size_t(info.output_scanline) * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return JpegResult::Ok;
}

RgbImage decodeFrame(const std::string &name, std::string_view bytes, std::uint64_t maxPixels)
{
    // The type comes from the leading bytes, not from the frame's file name. Input shorter than
    // the signature is simply passed on whole.
    const std::string type = pictureTypeOf(bytes.substr(0, kPictureSignatureBytes));
    // substr(6) drops "image/", so the message says "png" for "image/png".
    if (type == "image/png" || type == "image/gif" || type == "image/webp")
        throw AnimationError("frame \"" + name + "\" is a " + type.substr(6) +
                             " picture; only JPEG frames are read");
    if (type != "image/jpeg")
        throw AnimationError("frame \"" + name + "\" is not a picture");
    RgbImage image(0, 0);
    JpegErrors errors{};
    switch (decompressJpeg(bytes, maxPixels, image, errors)) {
    case JpegResult::Ok:
        return image;
    case JpegResult::TooLarge:
        throw AnimationError("frame \"" + name + "\" has more than " + std::to_string(maxPixels) + " pixels");
    case JpegResult::Failed:
        break;
    }
    throw AnimationError("frame \"" + name + "\" cannot be decoded: " + errors.message);
}

// libwebp's animation encoder, frame by frame, so that one decoded frame is held at a time.
class AnimatedWebpWriter {
public:
    AnimatedWebpWriter(int width, int height, bool lossless)
        : m_width(width)
        , m_height(height)
    {
        WebPAnimEncoderOptions options;
        if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&m_config))
            throw std::runtime_error("WebP library version mismatch");
        options.anim_params.loop_count = 0; // for ever, as Pixiv plays them
        // In lossless mode libwebp reads quality as compression effort, not fidelity, hence the
        // separate value on the next line.
        m_config.lossless = lossless ? 1 : 0;
        m_config.quality = lossless ? 50 : 90;
        m_config.method = 3;
        if (!WebPValidateConfig(&m_config))
            throw std::runtime_error("invalid WebP settings");
        // The last thing acquired: if the constructor throws, the destructor does not run, and at
        // each throw there is no encoder to free.
        m_encoder = WebPAnimEncoderNew(width, height, &options);
        if (!m_encoder)
            throw std::runtime_error("cannot start the WebP animation encoder");
    }
    ~AnimatedWebpWriter() { WebPAnimEncoderDelete(m_encoder); }
    // The encoder is a raw owned pointer, so a copy would delete it a second time.
    AnimatedWebpWriter(const AnimatedWebpWriter &) = delete;
    AnimatedWebpWriter &operator=(const AnimatedWebpWriter &) = delete;

    // Encodes one frame starting at the current timestamp. A size differing from the writer's is
    // refused, as in "frame 2 is 320x240, the first 640x480"; the number is one-based and counts
    // frames added so far.
    void add(const RgbImage &frame, int delayMs)
    {
        if (frame.width != m_width || frame.height != m_height)
            throw AnimationError("frame " + std::to_string(m_frames + 1) + " is " +
                                 std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                                 ", the first " + std::to_string(m_width) + "x" + std::to_string(m_height));
        WebPPicture picture;
        if (frame.width > WEBP_MAX_DIMENSION || frame.height > WEBP_MAX_DIMENSION)
            throw AnimationError("frames wider or higher than " + std::to_string(WEBP_MAX_DIMENSION) +
                                 " pixels cannot be encoded");
        if (!WebPPictureInit(&picture))
            throw std::runtime_error("WebP library version mismatch");
        // Must be set before the import, which fills the ARGB or the YUV planes depending on it.
        picture.use_argb = 1;
        picture.width = frame.width;
        picture.height = frame.height;
        const bool ok = WebPPictureImportRGB(&picture, frame.pixels.data(), frame.width * 3) &&
                        WebPAnimEncoderAdd(m_encoder, &picture, m_timestamp, &m_config);
        // Freed before the result is looked at, so a failed import or add does not leak the
        // picture.
        WebPPictureFree(&picture);
        if (!ok)
            throw AnimationError(std::string("WebP animation encoding failed: ") +
                                 WebPAnimEncoderGetError(m_encoder));
        // Added after encoding because the encoder wants start times, not durations. Delays of 100
        // and 50, if within the clamp, start the frames at 0 and 100 and leave 150 for finish.
        m_timestamp += clampedFrameDelay(delayMs);
        ++m_frames;
    }

    std::string finish()
    {
        WebPData data;
        WebPDataInit(&data);
        // The last frame's delay: the end of the animation.
        if (!WebPAnimEncoderAdd(m_encoder, nullptr, m_timestamp, nullptr) ||
            !WebPAnimEncoderAssemble(m_encoder, &data))
            throw AnimationError(std::string("WebP animation encoding failed: ") +
                                 WebPAnimEncoderGetError(m_encoder));
        // Copied because the assembled bytes belong to libwebp and are released on the next line.
        std::string out(reinterpret_cast<const char *>(data.bytes), data.size);
        WebPDataClear(&data);
        return out;
    }

private:
    int m_width;
    int m_height;
    WebPConfig m_config;
    WebPAnimEncoder *m_encoder = nullptr;
    // Milliseconds from the start of the animation to the start of the next frame.
    int m_timestamp = 0;
    int m_frames = 0;
};

// Encoding takes a processor for seconds: a few at once, whatever the number of requests waiting.
std::counting_semaphore<64> &encodingTurns()
{
    // hardware_concurrency may return 0, and a semaphore of 0 would block every caller, hence the
    // lower bound of 1. Eight processors give 4 turns, 200 give 64, which is also the semaphore's
    // declared maximum.
    static std::counting_semaphore<64> turns(
        static_cast<std::ptrdiff_t>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 64u)));
    return turns;
}

} // namespace

// Clamps while still a long long, so a delay beyond the range of int becomes the nearest limit
// instead of wrapping in the cast.
int clampedFrameDelay(long long delayMs)
{
    return static_cast<int>(std::clamp<long long>(delayMs, kMinFrameDelayMs, kMaxFrameDelayMs));
}

// Takes frames already decoded, so unlike animatedWebpFromZip it waits for no turn and checks no
// deadline or pixel total.
std::string encodeAnimatedWebp(const std::vector<RgbImage> &frames, const std::vector<int> &delaysMs,
                               bool lossless)
{
    if (frames.empty() || frames.size() != delaysMs.size())
        throw std::invalid_argument("an animation needs one delay per frame");
    AnimatedWebpWriter writer(frames.front().width, frames.front().height, lossless);
    for (std::size_t i = 0; i < frames.size(); ++i)
        writer.add(frames[i], delaysMs[i]);
    return writer.finish();
}

std::string animatedWebpFromZip(std::string_view zip, const std::vector<AnimationFrame> &frames,
                                const AnimationOptions &options)
{
    if (frames.empty())
        throw AnimationError("the animation has no frames");
    if (frames.size() > options.zip.maxEntries)
        throw AnimationError("the animation has more than " + std::to_string(options.zip.maxEntries) +
                             " frames");
    ZipReader archive(zip, options.zip);
    // Every frame must be there before any is encoded.
    std::vector<const ZipEntry *> entries;
    // `entries` stays parallel to `frames`, which lets the loop below pair them by index. A file
    // named by several frames is listed, and later decoded, once for each.
    for (const AnimationFrame &frame : frames) {
        const ZipEntry *entry = archive.find(frame.file);
        if (!entry)
            throw AnimationError("frame \"" + frame.file + "\" is not in the archive");
        entries.push_back(entry);
    }

    std::counting_semaphore<64> &turns = encodingTurns();
    // Waits here without a time limit, after the cheap checks, so that a request with missing
    // frames fails without queueing.
    turns.acquire();
    // Gives the turn back on every way out, exceptions included. It is declared before `writer`,
    // so the encoder is freed before the next request gets the turn.
    struct Release {
        std::counting_semaphore<64> &turns;
        ~Release() { turns.release(); }
    } release{turns};

    // Starts once the turn is held, so time spent waiting does not count. It is checked before
    // each frame, not during one.
    const SteadyClock::time_point deadline = SteadyClock::now() + options.maxEncodeTime;
    std::unique_ptr<AnimatedWebpWriter> writer;
    std::uint64_t pixels = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (SteadyClock::now() > deadline)
            throw AnimationError("encoding the animation took longer than " +
                                 std::to_string(options.maxEncodeTime.count()) + " ms");
        const RgbImage image = decodeFrame(frames[i].file, archive.read(*entries[i]), options.maxFramePixels);
        // Counts decoded pixels over all frames. With a total of 1,000,000, three frames of
        // 640x480 make 921,600 and pass; the fourth brings 1,228,800 and is refused before it is
        // encoded.
        pixels += std::uint64_t(image.width) * image.height;
        if (pixels > options.maxTotalPixels)
            throw AnimationError("the animation has more than " + std::to_string(options.maxTotalPixels) +
                                 " pixels in all");
        // Created only now because the size is known once the first frame is decoded. The check
        // for an empty frame list guarantees that it exists at the return.
        if (!writer)
            writer = std::make_unique<AnimatedWebpWriter>(image.width, image.height, options.lossless);
        writer->add(image, frames[i].delayMs);
    }
    return writer->finish();
}

} // namespace velto
