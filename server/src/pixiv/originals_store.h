// The service's own store of original images. "temporary" keeps an artwork's originals for a
// week, "keep" until they are purged, "none" passes them through from the source without keeping
// anything. The strongest request wins: "keep" is never weakened by a later "temporary".
#pragma once

#include "pixiv/catalogue.h"
#include "common/clock.h"
#include "storage/database.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velto {

enum class CacheMode { Temporary, None, Keep };

std::optional<CacheMode> parseCacheMode(const std::string &text);
const char *cacheModeName(CacheMode mode);

// How much disk kept originals may take: at most `maxBytes` together, and never so much that less
// than `keepFreeBytes` stays free on the disk. Past either, originals are served without keeping them.
struct KeepBudget {
    std::uint64_t maxBytes = std::uint64_t(2) << 30;
    std::uint64_t keepFreeBytes = std::uint64_t(256) << 20;
};

// Copies `source` to the new file `target`; returns "" or what went wrong, in words.
std::string copyWholeFile(const std::filesystem::path &source, const std::filesystem::path &target);

class OriginalsStore {
public:
    OriginalsStore(Database &database, const Catalogue &catalogue, std::filesystem::path dir,
                   std::chrono::milliseconds temporaryTtl, const Clock &clock, KeepBudget budget = {});

    void applyMode(const std::string &pixivId, CacheMode mode);
    // Whether the service holds its own copy of this original now.
    bool isKept(const CatalogueWork &work, const CataloguePage &page);
    // The same for every page of the work, asking the database once, or not at all when the
    // caller knows the work is to be kept (it has just applied "temporary" or "keep").
    std::vector<bool> keptPages(const CatalogueWork &work, bool knownKept = false);
    // What the kept copies take on disk now.
    std::uint64_t keptBytes() const;
    // The file to stream: the kept copy (taken from the source first if need be) when the artwork
    // is to be kept, otherwise the source itself.
    std::filesystem::path originalFor(const CatalogueWork &work, const CataloguePage &page);

    // Where the kept copy of this original is or would be.
    std::filesystem::path keptPath(const CatalogueWork &work, const CataloguePage &page) const;
    // Moves a fetched original into place as the kept copy when the artwork is to be kept and the
    // budget has room; false leaves the file where it is.
    bool adopt(const CatalogueWork &work, const CataloguePage &page, const std::filesystem::path &fetched);

    // Drops expired artworks and any copies no longer backed by a record.
    void cleanup();
    // Drops every kept original.
    void purgeAll();

private:
    bool keeps(const std::string &pixivId);
    // The copy's record: its path under the folder.
    std::string recordName(const std::filesystem::path &kept) const;
    // Reserves room for a copy of `bytes` at `kept`, in the database that every instance sharing
    // the folder asks; false (and a word in the log) when the budget or the disk has none, or when
    // the copy is there already or being written by someone else.
    bool reserve(const std::filesystem::path &kept, const std::string &pixivId, std::uint64_t bytes);
    // After a reservation: the copy is in place (published) or was not made.
    void settle(const std::filesystem::path &kept, bool published);
    // Records what is on disk: copies without a record are added, records without a copy dropped.
    void reconcile();

    // How long a reservation holds: longer than any copy or fetch takes.
    static constexpr std::int64_t kReservationMs = 3'600'000;

    Database &m_database;
    const Catalogue &m_catalogue;
    std::filesystem::path m_dir;
    std::chrono::milliseconds m_temporaryTtl;
    const Clock &m_clock;
    KeepBudget m_budget;
    std::atomic<bool> m_toldFull{false}; // so that a full budget is logged once, not once per request
    // When this instance last renewed a work's week.
    static constexpr std::int64_t kRenewEveryMs = 60'000;
    std::mutex m_renewedMutex;
    std::unordered_map<std::string, std::int64_t> m_renewed;
};

} // namespace velto
