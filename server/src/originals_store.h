// The service's own store of original images. "temporary" keeps an artwork's originals for a
// week, "keep" until they are purged, "none" passes them through from the source without keeping
// anything. The strongest request wins: "keep" is never weakened by a later "temporary".
#pragma once

#include "catalogue.h"
#include "clock.h"
#include "database.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace velto {

enum class CacheMode { Temporary, None, Keep };

std::optional<CacheMode> parseCacheMode(const std::string &text);
const char *cacheModeName(CacheMode mode);

class OriginalsStore {
public:
    OriginalsStore(Database &database, const Catalogue &catalogue, std::filesystem::path dir,
                   std::chrono::milliseconds temporaryTtl, const Clock &clock);

    void applyMode(const std::string &pixivId, CacheMode mode);
    // Whether the service holds its own copy of this original now.
    bool isKept(const CatalogueWork &work, const CataloguePage &page);
    // The file to stream: the kept copy (taken from the source first if need be) when the artwork
    // is to be kept, otherwise the source itself.
    std::filesystem::path originalFor(const CatalogueWork &work, const CataloguePage &page);

    // Drops expired artworks and any copies no longer backed by a record.
    void cleanup();
    // Drops every kept original.
    void purgeAll();

private:
    bool keeps(const std::string &pixivId);
    std::filesystem::path keptPath(const CatalogueWork &work, const CataloguePage &page) const;

    Database &m_database;
    const Catalogue &m_catalogue;
    std::filesystem::path m_dir;
    std::chrono::milliseconds m_temporaryTtl;
    const Clock &m_clock;
};

} // namespace velto
