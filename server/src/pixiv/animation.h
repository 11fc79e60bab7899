// Animated works as one animated WebP: the frames of Pixiv's zip (JPEG pictures) in the order and
// with the delays its metadata gives, encoded with libwebp's animation encoder.
#pragma once

#include "pixiv/catalogue.h"
#include "pixiv/image_encoders.h"
#include "pixiv/zip_reader.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

class AnimationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shorter delays are not shown as such by viewers, longer ones are no animation any more.
inline constexpr int kMinFrameDelayMs = 20;
inline constexpr int kMaxFrameDelayMs = 65535;
int clampedFrameDelay(long long delayMs);

struct AnimationOptions {
    bool lossless = false; // otherwise lossy at quality 90
    ZipLimits zip;
    std::uint64_t maxFramePixels = std::uint64_t(4096) * 4096;
    // Bounds the work of one animation: every frame is decoded and encoded once.
    std::uint64_t maxTotalPixels = 400'000'000;
    std::chrono::milliseconds maxEncodeTime = std::chrono::minutes(2);
};

// The animated WebP of `frames`, all of one size, each shown for its delay (clamped).
std::string encodeAnimatedWebp(const std::vector<RgbImage> &frames, const std::vector<int> &delaysMs,
                               bool lossless);

// The animated WebP of the frames in `zip`. Frames must be JPEG pictures of the first frame's size;
// anything else, or past a limit, throws AnimationError (ZipError for the archive itself) saying
// what was wrong. Runs a few at a time: the rest wait for their turn.
std::string animatedWebpFromZip(std::string_view zip, const std::vector<AnimationFrame> &frames,
                                const AnimationOptions &options);

} // namespace velto
