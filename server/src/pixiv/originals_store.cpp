#include "pixiv/originals_store.h"

#include "auth/crypto.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_set>

namespace velto {

std::optional<CacheMode> parseCacheMode(const std::string &text)
{
    if (text == "temporary")
        return CacheMode::Temporary;
    if (text == "none")
        return CacheMode::None;
    if (text == "keep")
        return CacheMode::Keep;
    return std::nullopt;
}

const char *cacheModeName(CacheMode mode)
{
    switch (mode) {
    case CacheMode::None:
        return "none";
    case CacheMode::Keep:
        return "keep";
    case CacheMode::Temporary:
        break;
    }
    return "temporary";
}

std::string copyWholeFile(const std::filesystem::path &source, const std::filesystem::path &target)
{
    const auto failure = [](const char *what) { return std::string(what) + ": " + std::strerror(errno); };
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return failure("cannot read the source");
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        const std::string error = failure("cannot create the copy");
        ::close(in);
        return error;
    }
    std::string error;
    const std::unique_ptr<char[]> buffer(new char[1 << 20]);
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), 1 << 20);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = failure("cannot read the source");
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n && error.empty();) {
            const ssize_t written = ::write(out, buffer.get() + done, static_cast<std::size_t>(n - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                error = failure("cannot write the copy");
            else
                done += written;
        }
        if (!error.empty())
            break;
    }
    // A full disk may show only when the data is flushed.
    if (::close(out) != 0 && error.empty())
        error = failure("cannot write the copy");
    ::close(in);
    return error;
}

OriginalsStore::OriginalsStore(Database &database, const Catalogue &catalogue, std::filesystem::path dir,
                               std::chrono::milliseconds temporaryTtl, const Clock &clock, KeepBudget budget)
    : m_database(database)
    , m_catalogue(catalogue)
    , m_dir(std::move(dir))
    , m_temporaryTtl(temporaryTtl)
    , m_clock(clock)
    , m_budget(budget)
{
    std::filesystem::create_directories(m_dir);
    recount();
}

std::uint64_t OriginalsStore::keptBytes() const
{
    std::lock_guard lock(m_bytesMutex);
    return m_keptBytes;
}

void OriginalsStore::recount()
{
    // Under the lock, so that a copy being renamed into place is counted exactly once; copies
    // still being written are counted by their reservations instead.
    std::lock_guard lock(m_bytesMutex);
    std::uint64_t total = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(m_dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError) &&
            it->path().filename().string().find(".partial-") == std::string::npos)
            total += it->file_size(sizeError);
    }
    m_keptBytes = total;
    m_toldFull = false;
}

bool OriginalsStore::reserve(std::uint64_t bytes)
{
    std::lock_guard lock(m_bytesMutex);
    const char *reason = nullptr;
    struct statvfs disk {};
    if (m_keptBytes + m_reservedBytes + bytes > m_budget.maxBytes)
        reason = "the budget for kept originals is used up";
    else if (::statvfs(m_dir.c_str(), &disk) == 0 &&
             static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < bytes + m_budget.keepFreeBytes)
        reason = "the disk is almost full";
    if (reason) {
        if (!m_toldFull)
            std::cerr << "not keeping more originals: " << reason << " (" << (m_keptBytes >> 20)
                      << " MB kept); they are served from the source\n";
        m_toldFull = true;
        return false;
    }
    m_reservedBytes += bytes;
    return true;
}

void OriginalsStore::unreserve(std::uint64_t bytes)
{
    std::lock_guard lock(m_bytesMutex);
    m_reservedBytes -= std::min(bytes, m_reservedBytes);
}

void OriginalsStore::applyMode(const std::string &pixivId, CacheMode mode)
{
    if (mode == CacheMode::None)
        return;
    auto connection = m_database.acquire();
    if (mode == CacheMode::Keep) {
        connection
            ->prepare("INSERT INTO kept_artworks (pixiv_id, mode, expires_at) VALUES (?, 'keep', NULL) "
                      "ON CONFLICT (pixiv_id) DO UPDATE SET mode = 'keep', expires_at = NULL")
            .bind(1, pixivId)
            .run();
        return;
    }
    // A temporary request renews the week, but leaves a "keep" alone.
    connection
        ->prepare("INSERT INTO kept_artworks (pixiv_id, mode, expires_at) VALUES (?1, 'temporary', ?2) "
                  "ON CONFLICT (pixiv_id) DO UPDATE SET expires_at = ?2 WHERE kept_artworks.mode = 'temporary'")
        .bind(1, pixivId)
        .bind(2, m_clock.nowMs() + m_temporaryTtl.count())
        .run();
}

bool OriginalsStore::keeps(const std::string &pixivId)
{
    auto connection = m_database.acquire();
    Statement lookup = connection->prepare(
        "SELECT 1 FROM kept_artworks WHERE pixiv_id = ? AND (mode = 'keep' OR expires_at > ?)");
    lookup.bind(1, pixivId).bind(2, m_clock.nowMs());
    return lookup.step();
}

std::filesystem::path OriginalsStore::keptPath(const CatalogueWork &work, const CataloguePage &page) const
{
    if (!work.upstream)
        return m_dir / work.id / page.original.file;
    // Named after the upstream file when that name is plain, so the folder reads like the work.
    const std::string &url = page.original.file;
    const std::string name = url.substr(url.rfind('/') + 1);
    const bool plain = !name.empty() && name.size() <= 128 && name.front() != '.' &&
                       std::all_of(name.begin(), name.end(), [](unsigned char c) {
                           return std::isalnum(c) || c == '_' || c == '-' || c == '.';
                       });
    return m_dir / work.id / (plain ? name : "p" + std::to_string(page.index));
}

bool OriginalsStore::adopt(const CatalogueWork &work, const CataloguePage &page,
                           const std::filesystem::path &fetched)
{
    std::error_code error;
    const std::uint64_t bytes = std::filesystem::file_size(fetched, error);
    if (error || !keeps(work.id) || !reserve(bytes))
        return false;
    const std::filesystem::path kept = keptPath(work, page);
    std::filesystem::create_directories(kept.parent_path(), error);
    std::lock_guard lock(m_bytesMutex);
    m_reservedBytes -= std::min<std::uint64_t>(bytes, m_reservedBytes);
    if (!error)
        std::filesystem::rename(fetched, kept, error);
    if (error) {
        std::cerr << "cannot keep original " << kept.filename().string() << ": " << error.message() << '\n';
        return false;
    }
    m_keptBytes += bytes;
    return true;
}

bool OriginalsStore::isKept(const CatalogueWork &work, const CataloguePage &page)
{
    std::error_code error;
    return keeps(work.id) && std::filesystem::exists(keptPath(work, page), error);
}

std::vector<bool> OriginalsStore::keptPages(const CatalogueWork &work)
{
    std::vector<bool> kept(work.pages.size(), false);
    if (!keeps(work.id))
        return kept;
    // One walk over the work's folder rather than a question to the file system per page: a work
    // may have hundreds of pages, and this runs on every resolve.
    const std::filesystem::path folder = m_dir / work.id;
    std::unordered_set<std::string> present;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (!it->is_directory(error))
            present.insert(it->path().string());
    for (std::size_t i = 0; i < work.pages.size() && !present.empty(); ++i)
        kept[i] = present.contains(keptPath(work, work.pages[i]).string());
    return kept;
}

std::filesystem::path OriginalsStore::originalFor(const CatalogueWork &work, const CataloguePage &page)
{
    const std::filesystem::path kept = keptPath(work, page);
    std::error_code error;
    // A kept copy is served as it is, even one whose week has just run out: its bytes are the
    // source's, and the next sweep takes it away. This keeps the database out of the hot path.
    if (std::filesystem::exists(kept, error))
        return kept;
    const std::filesystem::path source = m_catalogue.dir() / page.original.file;
    if (!keeps(work.id))
        return source;
    if (!reserve(page.original.bytes))
        return source;
    // Copied beside its final name and renamed, so a reader never sees half a file; two requests
    // racing here both write whole copies of the same bytes.
    std::filesystem::path partial = kept;
    partial += ".partial-" + crypto::hex(crypto::randomBytes(4));
    std::string failure;
    std::filesystem::create_directories(kept.parent_path(), error);
    if (error)
        failure = "cannot create its folder: " + error.message();
    if (failure.empty())
        failure = copyWholeFile(source, partial);
    if (failure.empty()) {
        std::lock_guard lock(m_bytesMutex);
        std::filesystem::rename(partial, kept, error);
        if (error)
            failure = "cannot rename the copy: " + error.message();
        m_reservedBytes -= std::min<std::uint64_t>(page.original.bytes, m_reservedBytes);
        if (!error)
            m_keptBytes += page.original.bytes;
    } else {
        unreserve(page.original.bytes);
    }
    if (!failure.empty()) {
        std::filesystem::remove(partial, error);
        std::cerr << "cannot keep original " << kept.filename().string() << ": " << failure << '\n';
        return source;
    }
    return kept;
}

void OriginalsStore::cleanup()
{
    std::set<std::string> live;
    {
        auto connection = m_database.acquire();
        connection->prepare("DELETE FROM kept_artworks WHERE mode = 'temporary' AND expires_at <= ?")
            .bind(1, m_clock.nowMs())
            .run();
        Statement all = connection->prepare("SELECT pixiv_id FROM kept_artworks");
        while (all.step())
            live.insert(all.text(0));
    }
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(m_dir, error)) {
        if (!live.count(entry.path().filename().string()))
            std::filesystem::remove_all(entry.path(), error);
    }
    recount();
}

void OriginalsStore::purgeAll()
{
    {
        auto connection = m_database.acquire();
        connection->prepare("DELETE FROM kept_artworks").run();
    }
    cleanup();
}

} // namespace velto
