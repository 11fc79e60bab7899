/*
 * Keeps copies of original pictures on disk, within a byte budget, for works that asked for it.
 * The table kept_artworks says which works are kept and until when, while kept_files holds one row
 * per copy and counts towards the budget. A copy is made in a fixed order: reserve() a row with a
 * deadline, write the file, rename it into place, then settle() the row. When a copy cannot be
 * made, originalFor() falls back to the catalogue's file. cleanup() removes what has expired, and
 * reconcile() brings the rows back in line with the folder.
 */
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

// Matches exactly, including case; other text gives nullopt, so the caller decides what a missing
// or misspelt mode means.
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

// The inverse of parseCacheMode: the names returned here must stay ones it accepts.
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

// Returns an empty string on success, otherwise the reason. A failed copy may leave a partial
// target behind, which the caller has to remove.
std::string copyWholeFile(const std::filesystem::path &source, const std::filesystem::path &target)
{
    // Reads errno when called, so it must run before any other call that could change it.
    const auto failure = [](const char *what) { return std::string(what) + ": " + std::strerror(errno); };
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return failure("cannot read the source");
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        // The message is built before close(), which may overwrite errno.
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
        // write() may take less than it was given. Of 1048576 bytes it might accept 600000; the
        // next turn then starts at that offset with the remaining 448576.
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
    // The folder has to exist before reconcile() walks it.
    std::filesystem::create_directories(m_dir);
    reconcile();
}

// The key of a kept_files row: the path below m_dir with forward slashes. With m_dir "/data/kept",
// the file "/data/kept/123/p0.png" becomes "123/p0.png". reconcile() relies on the part before the
// first slash being the work's id.
std::string OriginalsStore::recordName(const std::filesystem::path &kept) const
{
    return kept.lexically_relative(m_dir).generic_string();
}

// Counts finished copies only. reserve() makes its own sum, which includes the pending ones.
std::uint64_t OriginalsStore::keptBytes() const
{
    auto connection = m_database.acquire();
    Statement sum = connection->prepare("SELECT COALESCE(SUM(bytes), 0) FROM kept_files WHERE pending_until IS NULL");
    return sum.step() ? static_cast<std::uint64_t>(sum.integer(0)) : 0;
}

void OriginalsStore::reconcile()
{
    // Copies on disk without a record (kept before the records, or by a stopped instance that had
    // renamed its copy but not yet said so) are recorded; records whose copy is gone are dropped.
    std::vector<std::pair<std::string, std::uint64_t>> present;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(m_dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name.front() == '.') {
            if (it->is_directory(error))
                it.disable_recursion_pending(); // pictures on their way in
            continue;
        }
        std::error_code sizeError;
        // Half-written copies carry ".partial-" in their name, as originalFor() gives it, and must
        // not be recorded as finished.
        if (it->is_regular_file(sizeError) && name.find(".partial-") == std::string::npos)
            present.emplace_back(recordName(it->path()), it->file_size(sizeError));
    }
    std::set<std::string> onDisk;
    auto connection = m_database.acquire();
    Transaction transaction(*connection);
    for (const auto &[name, bytes] : present) {
        onDisk.insert(name);
        connection
            ->prepare("INSERT INTO kept_files (path, pixiv_id, bytes, pending_until) VALUES (?, ?, ?, NULL) "
                      "ON CONFLICT (path) DO UPDATE SET bytes = excluded.bytes, pending_until = NULL")
            .bind(1, name)
            .bind(2, name.substr(0, name.find('/')))
            .bind(3, static_cast<std::int64_t>(bytes))
            .run();
    }
    // Gathered first and deleted afterwards, so that no row disappears under the open SELECT.
    // Pending rows are not looked at: their file may not have been renamed into place yet.
    std::vector<std::string> gone;
    {
        Statement all = connection->prepare("SELECT path FROM kept_files WHERE pending_until IS NULL");
        while (all.step())
            if (!onDisk.count(all.text(0)))
                gone.push_back(all.text(0));
    }
    for (const std::string &name : gone)
        connection->prepare("DELETE FROM kept_files WHERE path = ?").bind(1, name).run();
    transaction.commit();
    // Space may have been freed, so the next refusal for lack of room is logged again.
    m_toldFull = false;
}

// Claims room for one copy before it is written. After true the caller must write the file and
// call settle(); after false it must not write, because the copy exists, is being made, or does
// not fit.
bool OriginalsStore::reserve(const std::filesystem::path &kept, const std::string &pixivId, std::uint64_t bytes)
{
    const std::string name = recordName(kept);
    const std::int64_t now = m_clock.nowMs();
    const char *reason = nullptr;
    std::uint64_t keptBytes = 0;
    {
        auto connection = m_database.acquire();
        Transaction transaction(*connection);
        // A reservation outlives any copy or fetch of a live instance; past it, its writer is gone.
        connection->prepare("DELETE FROM kept_files WHERE pending_until <= ?").bind(1, now).run();
        {
            Statement existing = connection->prepare("SELECT pending_until FROM kept_files WHERE path = ?");
            existing.bind(1, name);
            // Expired reservations were deleted just above, so a deadline found here still holds.
            // A finished row whose file has vanished falls through, and the upsert below turns it
            // into a new reservation.
            if (existing.step()) {
                // Being written by another request or instance, or kept already: one copy is enough.
                if (!existing.isNull(0))
                    return false;
                std::error_code error;
                if (std::filesystem::exists(kept, error))
                    return false;
            }
        }
        {
            // The path's own old row is left out, since it is about to be replaced and would count
            // twice. Other writers' pending rows are included, so room promised to them is not
            // promised again.
            Statement sum = connection->prepare("SELECT COALESCE(SUM(bytes), 0) FROM kept_files WHERE path <> ?");
            sum.bind(1, name);
            if (sum.step())
                keptBytes = static_cast<std::uint64_t>(sum.integer(0));
        }
        struct statvfs disk {};
        // Reaching the limit exactly is allowed: with a budget of 1000 and 900 taken, 100 more
        // bytes fit and 101 do not. If statvfs fails, the disk check is skipped and the budget
        // alone decides.
        if (keptBytes + bytes > m_budget.maxBytes)
            reason = "the budget for kept originals is used up";
        else if (::statvfs(m_dir.c_str(), &disk) == 0 &&
                 static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < bytes + m_budget.keepFreeBytes)
            reason = "the disk is almost full";
        if (!reason) {
            connection
                ->prepare("INSERT INTO kept_files (path, pixiv_id, bytes, pending_until) VALUES (?, ?, ?, ?) "
                          "ON CONFLICT (path) DO UPDATE SET bytes = excluded.bytes, "
                          "pending_until = excluded.pending_until")
                .bind(1, name)
                .bind(2, pixivId)
                .bind(3, static_cast<std::int64_t>(bytes))
                .bind(4, now + kReservationMs)
                .run();
            transaction.commit();
            return true;
        }
    }
    // exchange() returns the previous value, so only the first refusal since the last reconcile()
    // is logged. The shift turns bytes into megabytes: 5242880 >> 20 is 5.
    if (!m_toldFull.exchange(true))
        std::cerr << "not keeping more originals: " << reason << " (" << (keptBytes >> 20)
                  << " MB kept); they are served from the source\n";
    return false;
}

// Ends a reservation made by reserve(). Success clears the deadline, which marks the row as
// finished; failure deletes the row and so gives the room back. The pending test in the delete
// spares a row that has meanwhile become a finished copy.
void OriginalsStore::settle(const std::filesystem::path &kept, bool published)
{
    auto connection = m_database.acquire();
    if (published)
        connection->prepare("UPDATE kept_files SET pending_until = NULL WHERE path = ?").bind(1, recordName(kept)).run();
    else
        connection->prepare("DELETE FROM kept_files WHERE path = ? AND pending_until IS NOT NULL")
            .bind(1, recordName(kept))
            .run();
}

// Records how long a work is to be kept; no file is copied here. None changes nothing, so it does
// not cancel an earlier request.
void OriginalsStore::applyMode(const std::string &pixivId, CacheMode mode)
{
    if (mode == CacheMode::None)
        return;
    auto connection = m_database.acquire();
    if (mode == CacheMode::Keep) {
        // Keep wins over an earlier temporary entry: the row loses its expiry and later temporary
        // requests no longer touch it.
        connection
            ->prepare("INSERT INTO kept_artworks (pixiv_id, mode, expires_at) VALUES (?, 'keep', NULL) "
                      "ON CONFLICT (pixiv_id) DO UPDATE SET mode = 'keep', expires_at = NULL")
            .bind(1, pixivId)
            .run();
        return;
    }
    // A temporary request renews the week, but leaves a "keep" alone. Renewed at most once a
    // minute by this instance: a work resolved again and again costs no write each time.
    const std::int64_t now = m_clock.nowMs();
    {
        std::lock_guard lock(m_renewedMutex);
        const auto found = m_renewed.find(pixivId);
        // The second comparison handles a clock that was set back. With a renewal at 100000 and
        // now at 90000, the difference of -10000 is below the limit, yet the entry lies in the
        // future, so the row is written.
        if (found != m_renewed.end() && now - found->second < kRenewEveryMs && now >= found->second)
            return;
    }
    connection
        ->prepare("INSERT INTO kept_artworks (pixiv_id, mode, expires_at) VALUES (?1, 'temporary', ?2) "
                  "ON CONFLICT (pixiv_id) DO UPDATE SET expires_at = ?2 WHERE kept_artworks.mode = 'temporary'")
        .bind(1, pixivId)
        .bind(2, now + m_temporaryTtl.count())
        .run();
    std::lock_guard lock(m_renewedMutex);
    // Bounds the memory used. Forgetting a renewal costs no more than one extra write for that
    // work.
    if (m_renewed.size() >= 4096)
        m_renewed.clear();
    // Remembered only after the write, so a write that throws does not suppress the next attempt.
    m_renewed[pixivId] = now;
}

// A "keep" row has a NULL expiry, for which the comparison is never true, hence the separate test
// on the mode. An entry expiring exactly now no longer counts, which matches the <= in cleanup().
bool OriginalsStore::keeps(const std::string &pixivId)
{
    auto connection = m_database.acquire();
    Statement lookup = connection->prepare(
        "SELECT 1 FROM kept_artworks WHERE pixiv_id = ? AND (mode = 'keep' OR expires_at > ?)");
    lookup.bind(1, pixivId).bind(2, m_clock.nowMs());
    return lookup.step();
}

// Must give the same path for the same page each time, because the path is both where a copy is
// looked for and the key of its row. Works without an upstream use the catalogue's file name below
// their id; the others take theirs from the URL.
std::filesystem::path OriginalsStore::keptPath(const CatalogueWork &work, const CataloguePage &page) const
{
    if (!work.upstream)
        return m_dir / work.id / page.original.file;
    // Named after the upstream file when that name is plain, so the folder reads like the work.
    const std::string &url = page.original.file;
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole text is the name.
    std::string name = url.substr(url.rfind('/') + 1);
    // An animated work's original is the WebP built from its zip of frames.
    if (!work.frames.empty() && name.size() > 4 && name.ends_with(".zip"))
        name.replace(name.size() - 4, 4, ".webp");
    // A URL ending in "/123_p0.png" gives "123_p0.png", while "a.png?x=1" contains characters
    // outside the set and becomes "p0" for index 0. A leading dot is refused because reconcile()
    // skips such names. The lambda takes unsigned char since isalnum is undefined for negative
    // values.
    const bool plain = !name.empty() && name.size() <= 128 && name.front() != '.' &&
                       std::all_of(name.begin(), name.end(), [](unsigned char c) {
                           return std::isalnum(c) || c == '_' || c == '-' || c == '.';
                       });
    return m_dir / work.id / (plain ? name : "p" + std::to_string(page.index));
}

// Moves an already fetched file into the store instead of copying it. True means `fetched` is no
// longer at its old path; after false it has not been moved and remains the caller's to use or
// remove.
bool OriginalsStore::adopt(const CatalogueWork &work, const CataloguePage &page,
                           const std::filesystem::path &fetched)
{
    std::error_code error;
    const std::uint64_t bytes = std::filesystem::file_size(fetched, error);
    const std::filesystem::path kept = keptPath(work, page);
    if (error || !keeps(work.id) || !reserve(kept, work.id, bytes))
        return false;
    std::filesystem::create_directories(kept.parent_path(), error);
    if (!error)
        std::filesystem::rename(fetched, kept, error);
    // Called on both outcomes, so a failed rename does not hold its room until the deadline.
    settle(kept, !error);
    if (error) {
        std::cerr << "cannot keep original " << kept.filename().string() << ": " << error.message() << '\n';
        return false;
    }
    return true;
}

// Needs both a valid entry and the file: a copy still on disk after its time has run out does not
// count, although originalFor() would serve it.
bool OriginalsStore::isKept(const CatalogueWork &work, const CataloguePage &page)
{
    std::error_code error;
    return keeps(work.id) && std::filesystem::exists(keptPath(work, page), error);
}

// Answers isKept() for all pages at once; element i belongs to work.pages[i]. Passing knownKept as
// true saves the database lookup when the caller already knows the answer.
std::vector<bool> OriginalsStore::keptPages(const CatalogueWork &work, bool knownKept)
{
    std::vector<bool> kept(work.pages.size(), false);
    if (!knownKept && !keeps(work.id))
        return kept;
    // One walk over the work's folder rather than a question to the file system per page: a work
    // may have hundreds of pages, and this runs on every resolve.
    const std::filesystem::path folder = m_dir / work.id;
    std::unordered_set<std::string> present;
    std::error_code error;
    // A missing folder sets the error and the loop does not run, so every page is reported as not
    // kept. The paths found start with the same m_dir / work.id as those from keptPath(), so they
    // can be compared as text.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (!it->is_directory(error))
            present.insert(it->path().string());
    for (std::size_t i = 0; i < work.pages.size() && !present.empty(); ++i)
        kept[i] = present.contains(keptPath(work, work.pages[i]).string());
    return kept;
}

// Gives the path to read a page's original from, making the kept copy on first use if the work is
// to be kept. Trouble with keeping is logged and not reported to the caller, who gets the source
// path instead.
std::filesystem::path OriginalsStore::originalFor(const CatalogueWork &work, const CataloguePage &page)
{
    const std::filesystem::path kept = keptPath(work, page);
    std::error_code error;
    // A kept copy is served as it is, even one whose week has just run out: its bytes are the
    // source's, and the next sweep takes it away. This keeps the database out of the hot path.
    if (std::filesystem::exists(kept, error))
        return kept;
    // The fallback for every case below: the work is not kept, the reservation is refused, or the
    // copy fails.
    const std::filesystem::path source = m_catalogue.dir() / page.original.file;
    if (!keeps(work.id))
        return source;
    if (!reserve(kept, work.id, page.original.bytes))
        return source;
    // Copied beside its final name and renamed, so a reader never sees half a file.
    std::filesystem::path partial = kept;
    // The random suffix keeps two writers off the same partial file. It stays in the same folder,
    // so the rename does not cross file systems.
    partial += ".partial-" + crypto::hex(crypto::randomBytes(4));
    std::string failure;
    std::filesystem::create_directories(kept.parent_path(), error);
    if (error)
        failure = "cannot create its folder: " + error.message();
    if (failure.empty())
        failure = copyWholeFile(source, partial);
    if (failure.empty()) {
        std::filesystem::rename(partial, kept, error);
        if (error)
            failure = "cannot rename the copy: " + error.message();
    }
    // Runs after the rename, so the row is marked finished only once the file has its final name.
    settle(kept, failure.empty());
    if (!failure.empty()) {
        // `error` can be reused here, as its message was already copied into `failure`.
        std::filesystem::remove(partial, error);
        std::cerr << "cannot keep original " << kept.filename().string() << ": " << failure << '\n';
        return source;
    }
    return kept;
}

// Sweeps in a set order: expired entries go first, then the folders of works without an entry,
// then their rows, and reconcile() settles what remains.
void OriginalsStore::cleanup()
{
    {
        std::lock_guard lock(m_renewedMutex);
        // A remembered renewal would otherwise stop a work removed by the sweep or by purgeAll()
        // from getting a new entry on its next temporary request.
        m_renewed.clear();
    }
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
        const std::string name = entry.path().filename().string();
        if (name == ".incoming") {
            // Pictures on their way in, a folder per running instance: one untouched for a day
            // belonged to an instance that is gone.
            const auto dayAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
            for (const auto &incoming : std::filesystem::directory_iterator(entry.path(), error))
                if (incoming.last_write_time(error) < dayAgo)
                    std::filesystem::remove_all(incoming.path(), error);
            continue;
        }
        // Folders directly below m_dir are named after the work's id, as keptPath() builds them,
        // so the name can be looked up among the live ids.
        if (!live.count(name))
            std::filesystem::remove_all(entry.path(), error);
    }
    {
        auto connection = m_database.acquire();
        // Pending rows are left alone: their writer will settle them, or reserve() drops them once
        // the deadline has passed.
        connection
            ->prepare("DELETE FROM kept_files WHERE pending_until IS NULL AND pixiv_id NOT IN "
                      "(SELECT pixiv_id FROM kept_artworks)")
            .run();
    }
    reconcile();
}

// With kept_artworks empty, cleanup() finds no live id and removes everything below m_dir except
// ".incoming". This includes works stored with "keep".
void OriginalsStore::purgeAll()
{
    {
        auto connection = m_database.acquire();
        connection->prepare("DELETE FROM kept_artworks").run();
    }
    cleanup();
}

} // namespace velto
