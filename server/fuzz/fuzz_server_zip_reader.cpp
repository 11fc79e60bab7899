// The zip of an animated work's frames, as Pixiv's image host might send it: any bytes are read or
// refused with a ZipError, within the limits, and what is read is as large as it declared.
#include "pixiv/zip_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    velto::ZipLimits limits;
    limits.maxEntries = 64;
    limits.maxEntryBytes = 1 << 20;
    limits.maxTotalBytes = 4 << 20;
    try {
        velto::ZipReader reader(std::string_view(reinterpret_cast<const char *>(data), size), limits);
        if (reader.entries().empty() || reader.entries().size() > limits.maxEntries)
            std::abort();
        for (const velto::ZipEntry &entry : reader.entries()) {
            if (entry.offset + entry.compressedSize > size || entry.size > limits.maxEntryBytes)
                std::abort();
            if (reader.read(entry).size() != entry.size)
                std::abort();
        }
    } catch (const velto::ZipError &) {
    }
    return 0;
}
