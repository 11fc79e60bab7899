/*
 * Reads catalogue.json into memory, answers lookups from there, and writes the same format. load
 * fills a map of works by ID and an index from author to IDs, then sorts the index; byAuthor turns
 * those IDs back into works through find. toJson writes the keys that load reads, so a change to
 * one needs the matching change to the other. A work's uploadDate, upstream and frames are not
 * part of the format.
 */
#include "pixiv/catalogue.h"

#include "common/json_limits.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace velto {

namespace {

using json = nlohmann::json;

json fileJson(const PictureFile &file)
{
    return {
        {"file", file.file}, {"contentType", file.contentType}, {"etag", file.etag}, {"bytes", file.bytes}};
}

PictureFile fileFrom(const json &object)
{
    PictureFile file;
    // at throws on a missing key and get on a wrong type. load turns both into its "is damaged"
    // error, so no half-filled file entry gets through.
    file.file = object.at("file").get<std::string>();
    file.contentType = object.at("contentType").get<std::string>();
    file.etag = object.at("etag").get<std::string>();
    file.bytes = object.at("bytes").get<std::uint64_t>();
    // Names come from our own generator, but a hand-edited catalogue must not reach outside it.
    if (file.file.empty() || file.file.front() == '/' || file.file.find("..") != std::string::npos)
        throw std::runtime_error("picture file name leaves the catalogue: " + file.file);
    return file;
}

} // namespace

// A tag without a translation has no such key at all, not a null one. load tests with contains and
// then asks for a string, so a null would make it throw.
json Catalogue::tagsJson(const std::vector<CatalogueTag> &tags)
{
    json list = json::array();
    for (const CatalogueTag &tag : tags) {
        json entry = {{"name", tag.name}};
        if (tag.translation)
            entry["translation"] = *tag.translation;
        list.push_back(entry);
    }
    return list;
}

json Catalogue::toJson(const std::vector<CatalogueWork> &works)
{
    json list = json::array();
    for (const CatalogueWork &work : works) {
        const json tags = tagsJson(work.tags);
        json pages = json::array();
        for (const CataloguePage &page : work.pages) {
            pages.push_back({{"index", page.index},
                             {"width", page.width},
                             {"height", page.height},
                             {"original", fileJson(page.original)},
                             {"preview", fileJson(page.preview)}});
        }
        json entry = {{"id", work.id},
                      {"title", work.title},
                      {"description", work.description},
                      {"authorId", work.authorId},
                      {"authorName", work.authorName},
                      {"createDate", work.createDate},
                      {"tags", tags},
                      {"pages", pages}};
        // Left out when empty; load reads a missing type as the empty string, so nothing is lost
        // on the way back.
        if (!work.type.empty())
            entry["type"] = work.type;
        list.push_back(entry);
    }
    return {{"version", kCatalogueVersion}, {"works", list}};
}

Catalogue Catalogue::load(const std::filesystem::path &dir)
{
    Catalogue catalogue;
    catalogue.m_dir = dir;
    const std::filesystem::path file = dir / "catalogue.json";
    std::ifstream in(file);
    // Without the file the result has its folder set and no works, so lookups find nothing instead
    // of failing.
    if (!in)
        return catalogue;
    try {
        // The stream served only to see whether the file can be opened; the parser is given the
        // path.
        in.close();
        // A catalogue of many works is large but never deep.
        const json document = readJsonFile(file, 256u << 20, JsonLimits{16, 50'000'000});
        for (const json &entry : document.at("works")) {
            CatalogueWork work;
            // The ID, the tags and the pages must be present, even if the lists are empty. The
            // other texts fall back to "", which also lets a catalogue without "type" load.
            work.id = entry.at("id").get<std::string>();
            work.title = entry.value("title", "");
            work.description = entry.value("description", "");
            work.authorId = entry.value("authorId", "");
            work.authorName = entry.value("authorName", "");
            work.createDate = entry.value("createDate", "");
            work.type = entry.value("type", "");
            if (!work.type.empty() && work.type != "illust" && work.type != "manga" && work.type != "ugoira")
                throw std::runtime_error("work " + work.id + " has an unknown type: " + work.type);
            for (const json &tag : entry.at("tags")) {
                CatalogueTag parsed{tag.at("name").get<std::string>(), std::nullopt};
                if (tag.contains("translation"))
                    parsed.translation = tag.at("translation").get<std::string>();
                work.tags.push_back(std::move(parsed));
            }
            for (const json &page : entry.at("pages")) {
                CataloguePage parsed;
                parsed.index = page.at("index").get<int>();
                parsed.width = page.at("width").get<int>();
                parsed.height = page.at("height").get<int>();
                parsed.original = fileFrom(page.at("original"));
                parsed.preview = fileFrom(page.at("preview"));
                work.pages.push_back(std::move(parsed));
            }
            // Has to come before the emplace below, which moves the work away. Works without an
            // author are reachable by ID only.
            if (!work.authorId.empty())
                catalogue.m_byAuthor[work.authorId].push_back(work.id);
            catalogue.m_works.emplace(work.id, std::move(work));
        }
        // Newest first: the highest ID, compared as the number it is.
        for (auto &[author, ids] : catalogue.m_byAuthor)
            std::sort(ids.begin(), ids.end(), [](const std::string &a, const std::string &b) {
                // A longer number is the larger one, and at equal length text order is number
                // order: "1000" comes before "999". This holds only for IDs without leading zeros.
                return a.size() != b.size() ? a.size() > b.size() : a > b;
            });
    } catch (const json::exception &error) {
        // The JSON library's exceptions do not derive from std::runtime_error, so they need a
        // handler of their own beside the next one.
        throw std::runtime_error("catalogue " + file.string() + " is damaged: " + error.what());
    } catch (const std::runtime_error &error) {
        throw std::runtime_error("catalogue " + file.string() + " is damaged: " + error.what());
    }
    return catalogue;
}

// The pointers lead into m_works and are good only while this catalogue lives unchanged. load
// indexes an ID only for a work it also stores, so find does not return null here.
std::vector<const CatalogueWork *> Catalogue::byAuthor(const std::string &authorId) const
{
    std::vector<const CatalogueWork *> works;
    if (const auto found = m_byAuthor.find(authorId); found != m_byAuthor.end())
        for (const std::string &id : found->second)
            works.push_back(find(id));
    return works;
}

const CatalogueWork *Catalogue::find(const std::string &id) const
{
    const auto found = m_works.find(id);
    return found == m_works.end() ? nullptr : &found->second;
}

} // namespace velto
