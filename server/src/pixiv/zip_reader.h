// A reader for the zip archives Pixiv packs the frames of animated works in: stored and deflated
// entries of a plain archive, read whole from memory within limits, and refused with a reason for
// anything else (encrypted, zip64, overlapping, truncated or past a limit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ZipLimits {
    std::uint64_t maxArchiveBytes = std::uint64_t(256) << 20;
    std::size_t maxEntries = 2000;
    std::size_t maxNameLength = 255;
    // What one entry and all of them together may unpack to.
    std::uint64_t maxEntryBytes = std::uint64_t(64) << 20;
    std::uint64_t maxTotalBytes = std::uint64_t(512) << 20;
};

struct ZipEntry {
    std::string name;
    std::uint16_t method = 0; // 0 stored, 8 deflated
    std::uint64_t offset = 0; // of the entry's data in the archive
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

class ZipReader {
public:
    // Reads the central directory and checks every entry's place; the archive's bytes must outlive
    // the reader. Throws ZipError.
    ZipReader(std::string_view archive, const ZipLimits &limits = {});

    const std::vector<ZipEntry> &entries() const { return m_entries; }
    // The entry of that name, or null.
    const ZipEntry *find(std::string_view name) const;
    // The entry's bytes, unpacked and checked against its CRC. Throws ZipError.
    std::string read(const ZipEntry &entry);

private:
    std::string_view m_archive;
    ZipLimits m_limits;
    std::vector<ZipEntry> m_entries;
    std::uint64_t m_unpacked = 0;
};

} // namespace velto
