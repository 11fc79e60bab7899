// Bodies sent in chunks: the first byte sets where the bytes are split in two deliveries, as a
// network would; the rest is the stream. Fed whole or split, the outcome is the same, the body
// stays within the limit and the decoder never takes bytes past the body's end.
#include "chunked_body.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using velto::http::ChunkedDecoder;
    if (size == 0)
        return 0;
    const std::size_t limit = 1024;
    const char *stream = reinterpret_cast<const char *>(data + 1);
    const std::size_t length = size - 1;
    const std::size_t split = length == 0 ? 0 : data[0] % (length + 1);

    ChunkedDecoder whole(limit);
    const std::size_t usedWhole = whole.feed(stream, length);

    ChunkedDecoder parts(limit);
    std::size_t usedParts = parts.feed(stream, split);
    if (usedParts == split && parts.state() == ChunkedDecoder::State::Reading)
        usedParts += parts.feed(stream + split, length - split);

    if (whole.state() != parts.state() || whole.body() != parts.body() || usedWhole != usedParts ||
        whole.body().size() > limit || usedWhole > length)
        std::abort();
    if (whole.state() == ChunkedDecoder::State::Reading && usedWhole != length)
        std::abort();
    return 0;
}
