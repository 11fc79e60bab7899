/*
 * Checks the structure of a zip archive held in memory before anything is unpacked, then unpacks
 * entries on request. The constructor searches backwards for the end record, walks the central
 * directory it points to and compares each record with the entry's local header, so the stored
 * entries have their data inside the archive and before the directory. Reading relies on those
 * offsets and sizes, and adds checks of the unpacked length, the CRC and a running total. That
 * total changes without a lock, so reads on one reader must not overlap in time.
 */
#include "pixiv/zip_reader.h"

#include <algorithm>
#include <set>
#include <zlib.h>

namespace velto {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kEndBytes = 22;
// Encrypted (bit 0), strongly encrypted (bit 6) or with its central directory masked (bit 13).
constexpr std::uint16_t kEncryptedFlags = 0x0001 | 0x0040 | 0x2000;

// Little-endian, as zip stores its numbers: the bytes 0x34 0x12 give 0x1234. Going through
// unsigned char keeps bytes from 0x80 up from being sign-extended. Nothing is checked here, so the
// caller must know that both bytes are inside.
std::uint16_t u16(std::string_view bytes, std::uint64_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t u32(std::string_view bytes, std::uint64_t at)
{
    return static_cast<std::uint32_t>(u16(bytes, at)) | static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16;
}

// Whether `count` bytes from `at` lie inside `bytes`, without overflowing.
bool inside(std::string_view bytes, std::uint64_t at, std::uint64_t count)
{
    // The first test keeps the subtraction from wrapping; at + count could wrap.
    return at <= bytes.size() && count <= bytes.size() - at;
}

} // namespace

ZipReader::ZipReader(std::string_view archive, const ZipLimits &limits)
    : m_archive(archive)
    , m_limits(limits)
{
    if (archive.size() > limits.maxArchiveBytes)
        throw ZipError("the archive is larger than " + std::to_string(limits.maxArchiveBytes) + " bytes");
    // Must come before the search: with fewer than 22 bytes the unsigned subtraction for `end`
    // would wrap.
    if (archive.size() < kEndBytes)
        throw ZipError("not a zip archive: too short");

    // The end record is last, followed only by a comment of at most 65535 bytes.
    std::uint64_t end = archive.size() - kEndBytes;
    // In an archive of 100000 bytes the search runs from 99978 down to 34443.
    const std::uint64_t earliest = end > 0xFFFF ? end - 0xFFFF : 0;
    // The signature alone proves little, as the same four bytes can occur in the comment; the
    // comment length that follows it must also fit in the bytes that are left.
    while (u32(archive, end) != kEndOfDirectory ||
           end + kEndBytes + u16(archive, end + 20) > archive.size()) {
        if (end == earliest)
            throw ZipError("not a zip archive: no end of central directory");
        --end;
    }
    // The zip64 locator is 20 bytes long and stands directly before the end record.
    if (end >= 20 && u32(archive, end - 20) == kZip64Locator)
        throw ZipError("zip64 archives are not supported");
    const std::uint16_t disk = u16(archive, end + 4);
    const std::uint16_t directoryDisk = u16(archive, end + 6);
    const std::uint16_t entriesHere = u16(archive, end + 8);
    const std::uint16_t entryCount = u16(archive, end + 10);
    const std::uint32_t directorySize = u32(archive, end + 12);
    const std::uint32_t directoryOffset = u32(archive, end + 16);
    // All bits set in one of these fields means that the real value is in a zip64 record.
    if (entryCount == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF)
        throw ZipError("zip64 archives are not supported");
    if (disk != 0 || directoryDisk != 0 || entriesHere != entryCount)
        throw ZipError("archives split over several parts are not supported");
    if (entryCount == 0)
        throw ZipError("the archive is empty");
    if (entryCount > limits.maxEntries)
        throw ZipError("the archive has more than " + std::to_string(limits.maxEntries) + " entries");
    // Added in 64 bits, so two large 32-bit values cannot wrap round to a small sum.
    if (std::uint64_t(directoryOffset) + directorySize > end)
        throw ZipError("the central directory lies outside the archive");

    struct Span {
        std::uint64_t first;
        std::uint64_t last; // one past the entry's data
    };
    // Each entry's stretch from its local header to the end of its data, compared once all are
    // known.
    std::vector<Span> spans;
    std::set<std::string, std::less<>> names;
    std::uint64_t declared = 0;
    std::uint64_t at = directoryOffset;
    const std::uint64_t directoryEnd = std::uint64_t(directoryOffset) + directorySize;
    for (std::size_t i = 0; i < entryCount; ++i) {
        // `at` never passes directoryEnd, and the length test runs first, so the fixed 46 bytes
        // are inside before a field is read.
        if (at + kCentralHeaderBytes > directoryEnd || u32(archive, at) != kCentralHeader)
            throw ZipError("the central directory is damaged");
        const std::uint16_t flags = u16(archive, at + 8);
        const std::uint16_t method = u16(archive, at + 10);
        const std::uint32_t crc = u32(archive, at + 16);
        const std::uint32_t compressedSize = u32(archive, at + 20);
        const std::uint32_t size = u32(archive, at + 24);
        const std::uint16_t nameLength = u16(archive, at + 28);
        const std::uint16_t extraLength = u16(archive, at + 30);
        const std::uint16_t commentLength = u16(archive, at + 32);
        const std::uint16_t startDisk = u16(archive, at + 34);
        const std::uint32_t localOffset = u32(archive, at + 42);
        // The fixed part is followed by three of variable length: a 10-byte name with no extra
        // field or comment puts the next record 56 bytes on.
        const std::uint64_t next = at + kCentralHeaderBytes + nameLength + extraLength + commentLength;
        if (next > directoryEnd)
            throw ZipError("the central directory is damaged");
        if (flags & kEncryptedFlags)
            throw ZipError("encrypted entries are not supported");
        if (method != 0 && method != 8)
            throw ZipError("entries must be stored or deflated, not packed with method " +
                           std::to_string(method));
        if (compressedSize == 0xFFFFFFFF || size == 0xFFFFFFFF || localOffset == 0xFFFFFFFF ||
            startDisk == 0xFFFF)
            throw ZipError("zip64 entries are not supported");
        if (nameLength == 0 || nameLength > limits.maxNameLength)
            throw ZipError("an entry's name is empty or longer than " + std::to_string(limits.maxNameLength) +
                           " bytes");
        std::string name(archive.substr(at + kCentralHeaderBytes, nameLength));
        if (name.find('\0') != std::string::npos)
            throw ZipError("an entry's name holds a NUL byte");
        // read() copies a stored entry as it is, so its length is right only if both sizes agree.
        if (method == 0 && compressedSize != size)
            throw ZipError("a stored entry's sizes differ");
        if (size > limits.maxEntryBytes)
            throw ZipError("an entry unpacks to more than " + std::to_string(limits.maxEntryBytes) +
                           " bytes");
        // The limit per entry is not enough: by default 2000 entries of 64 MiB would make 125 GiB,
        // while the total stops at 512 MiB.
        declared += size;
        if (declared > limits.maxTotalBytes)
            throw ZipError("the entries unpack to more than " + std::to_string(limits.maxTotalBytes) +
                           " bytes");

        // The local header must agree with the directory, and the data lie before the directory.
        if (!inside(archive, localOffset, kLocalHeaderBytes) ||
            localOffset + kLocalHeaderBytes > directoryOffset || u32(archive, localOffset) != kLocalHeader)
            throw ZipError("an entry's local header is missing");
        const std::uint16_t localFlags = u16(archive, localOffset + 6);
        const std::uint16_t localMethod = u16(archive, localOffset + 8);
        const std::uint16_t localNameLength = u16(archive, localOffset + 26);
        const std::uint16_t localExtraLength = u16(archive, localOffset + 28);
        if ((localFlags & kEncryptedFlags) || localMethod != method || localNameLength != nameLength ||
            archive.substr(localOffset + kLocalHeaderBytes, nameLength) != name)
            throw ZipError("an entry's local header disagrees with the central directory");
        // The extra field can differ in length between the two headers, so the local one counts
        // here: a header at 0 with a 10-byte name and no extra field puts the data at 40.
        const std::uint64_t data =
            std::uint64_t(localOffset) + kLocalHeaderBytes + localNameLength + localExtraLength;
        if (data + compressedSize > directoryOffset)
            throw ZipError("an entry's data is truncated");
        // Unique names leave find() only one possible answer.
        if (!names.insert(name).second)
            throw ZipError("the archive holds \"" + name + "\" twice");
        spans.push_back({localOffset, data + compressedSize});
        m_entries.push_back({std::move(name), method, data, compressedSize, size, crc});
        at = next;
    }
    // Once sorted by start, comparing neighbours is enough. Entries at 0 to 50 and 50 to 90 may
    // touch; 0 to 50 and 40 to 90 are refused, since shared bytes would let a small archive unpack
    // to far more than it holds.
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.first < b.first; });
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].last)
            throw ZipError("the archive's entries overlap");
}

// The entries do not change after construction, so the pointer holds as long as the reader does.
const ZipEntry *ZipReader::find(std::string_view name) const
{
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&](const ZipEntry &entry) { return entry.name == name; });
    return found == m_entries.end() ? nullptr : &*found;
}

// `entry` must come from this reader, because its offset and sizes are used without checking them
// again.
std::string ZipReader::read(const ZipEntry &entry)
{
    // Counted as read, so that reading the same entry again and again meets the limit too.
    m_unpacked += entry.size;
    // The total is not taken back on failure: once it is past the limit, later reads are refused
    // too.
    if (m_unpacked > m_limits.maxTotalBytes)
        throw ZipError("the entries unpack to more than " + std::to_string(m_limits.maxTotalBytes) +
                       " bytes");
    const std::string_view packed = m_archive.substr(entry.offset, entry.compressedSize);
    std::string out;
    if (entry.method == 0) {
        out.assign(packed);
    } else {
        out.resize(entry.size);
        z_stream stream{};
        // Negative window bits select raw deflate data, which is what zip holds, without zlib's
        // own header and checksum.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            throw ZipError("cannot start unpacking");
        // zlib counts in 32 bits; an entry is far below that limit.
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
        stream.avail_in = static_cast<uInt>(packed.size());
        // Z_FINISH with room for the declared size only: an entry that unpacks to more stops short
        // of its end and is refused, whatever it would grow to.
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&stream, Z_FINISH);
        const std::uint64_t produced = stream.total_out;
        // Released before the check that throws, so a damaged entry does not leak zlib's state.
        inflateEnd(&stream);
        // Both tests are needed. With 100 bytes declared, data of 80 reaches its end but produces
        // too little, and data of 120 fills the room without reaching its end.
        if (result != Z_STREAM_END || produced != entry.size)
            throw ZipError("\"" + entry.name + "\" does not unpack to the size it declares");
    }
    // Taken over the unpacked bytes, for stored entries as well.
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(out.data()), static_cast<uInt>(out.size()));
    if (static_cast<std::uint32_t>(crc) != entry.crc)
        throw ZipError("\"" + entry.name + "\" fails its checksum");
    return out;
}

} // namespace velto
