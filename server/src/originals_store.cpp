/*
 * Keeps copies of original images on disk under one folder per artwork, with a database row per
 * artwork deciding whether its copies may stay. applyMode writes the rows, and originalFor makes a
 * copy the first time a page of a recorded artwork is asked for. cleanup then brings the folders
 * back in line with the rows, so a row goes first and its files follow. The folder name must equal
 * the row's pixiv_id, since that is all cleanup compares.
 */
#include "originals_store.h"

#include "crypto.h"

#include <iostream>
#include <set>

namespace velto {

// Matches exactly and in lower case; an empty or unknown text gives nullopt, leaving the caller to
// choose between a default and an error.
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

// The database, catalogue and clock are held by reference and must outlive the store. An existing
// folder is accepted, while one that cannot be created throws here.
OriginalsStore::OriginalsStore(Database &database, const Catalogue &catalogue, std::filesystem::path dir,
                               std::chrono::milliseconds temporaryTtl, const Clock &clock)
    : m_database(database)
    , m_catalogue(catalogue)
    , m_dir(std::move(dir))
    , m_temporaryTtl(temporaryTtl)
    , m_clock(clock)
{
    std::filesystem::create_directories(m_dir);
}

void OriginalsStore::applyMode(const std::string &pixivId, CacheMode mode)
{
    // "none" writes nothing and also removes nothing: an earlier "temporary" or "keep" row stays
    // in force.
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
                  "ON CONFLICT (pixiv_id) DO UPDATE SET expires_at = ?2 WHERE mode = 'temporary'")
        .bind(1, pixivId)
        .bind(2, m_clock.nowMs() + m_temporaryTtl.count())
        .run();
}

// The strict comparison complements the `<=` in cleanup: a row with expires_at 1000 no longer
// counts at 1000 and may be deleted at that same moment. A "keep" row has a NULL expiry, so its
// mode has to be tested separately.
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
    return m_dir / work.id / page.original.file;
}

// Needs both a row in force and the file, so it can be false for an expired copy that originalFor
// still serves.
bool OriginalsStore::isKept(const CatalogueWork &work, const CataloguePage &page)
{
    std::error_code error;
    return keeps(work.id) && std::filesystem::exists(keptPath(work, page), error);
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
    // Copied beside its final name and renamed, so a reader never sees half a file; two requests
    // racing here both write whole copies of the same bytes.
    std::filesystem::create_directories(kept.parent_path(), error);
    std::filesystem::path partial = kept;
    partial += ".partial-" + crypto::hex(crypto::randomBytes(4));
    // Each step runs only if the one before left `error` empty. A failure ends in returning the
    // source, so the request is still answered.
    if (!error)
        std::filesystem::copy_file(source, partial, error);
    if (!error)
        std::filesystem::rename(partial, kept, error);
    if (error) {
        std::filesystem::remove(partial, error);
        std::cerr << "cannot keep original " << kept.filename().string() << ": " << error.message() << '\n';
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
    // Anything in m_dir whose name is not a recorded id is removed, so nothing else may be stored
    // there. A folder that cannot be opened gives an empty loop instead of an exception.
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(m_dir, error)) {
        if (!live.count(entry.path().filename().string()))
            std::filesystem::remove_all(entry.path(), error);
    }
}

// With the rows gone first, cleanup finds no live id and removes every folder. The inner block
// lets go of the connection before cleanup acquires its own.
void OriginalsStore::purgeAll()
{
    {
        auto connection = m_database.acquire();
        connection->prepare("DELETE FROM kept_artworks").run();
    }
    cleanup();
}

} // namespace velto
