// Range headers: the first eight bytes are the size of the representation, the rest the header.
// Whatever the header, a part served lies inside the representation.
#include "http/http_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::uint64_t length = 0;
    if (size >= sizeof length) {
        std::memcpy(&length, data, sizeof length);
        data += sizeof length;
        size -= sizeof length;
    }
    const std::string_view header(reinterpret_cast<const char *>(data), size);
    const velto::http::ByteRange range = velto::http::parseByteRange(header, length);
    if (range.kind == velto::http::ByteRange::Kind::Part &&
        (range.first > range.last || range.last >= length))
        std::abort();
    if (range.kind == velto::http::ByteRange::Kind::Unsatisfiable &&
        header.find(',') != std::string_view::npos)
        std::abort();
    return 0;
}
