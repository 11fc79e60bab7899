/*
 * Tells a picture's format by comparing its leading bytes with the signatures of PNG, JPEG, GIF
 * and WebP; the descriptor variant only gathers those bytes and hands them to the in-memory test.
 */
#include "pixiv/picture_type.h"

#include <cerrno>
#include <unistd.h>

namespace velto {

std::string pictureTypeOf(std::string_view leading)
{
    const auto startsWith = [leading](std::string_view prefix, std::size_t at = 0) {
        return leading.size() >= at + prefix.size() && leading.substr(at, prefix.size()) == prefix;
    };
    if (startsWith(std::string_view("\x89PNG\r\n\x1a\n", 8)))
        return "image/png";
    if (startsWith(std::string_view("\xff\xd8\xff", 3)))
        return "image/jpeg";
    if (startsWith("GIF87a") || startsWith("GIF89a"))
        return "image/gif";
    // RIFF is a container other formats share, so the tag at offset 8 must match too.
    if (startsWith("RIFF") && startsWith("WEBP", 8))
        return "image/webp";
    return {};
}

std::string pictureTypeOfFile(int fd)
{
    char buffer[kPictureSignatureBytes];
    std::size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = ::pread(fd, buffer + got, sizeof buffer - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        // A short file ends the loop early and is judged by what was read.
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return pictureTypeOf(std::string_view(buffer, got));
}

} // namespace velto
