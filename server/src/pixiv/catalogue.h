// The artworks the service can resolve: a folder with catalogue.json and the picture files it
// names. Read once at start and never changed while the service runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velto {

struct PictureFile {
    std::string file; // relative to the catalogue folder
    std::string contentType;
    std::string etag; // quoted, ready for the header
    std::uint64_t bytes = 0;
};

struct CataloguePage {
    int index = 0;
    int width = 0;
    int height = 0;
    PictureFile original;
    PictureFile preview;
};

struct CatalogueTag {
    std::string name;
    std::optional<std::string> translation;
};

// A frame of an animated work as Pixiv's metadata lists it: its file in the zip of frames and how
// long it shows.
struct AnimationFrame {
    std::string file;
    int delayMs = 0;
};

struct CatalogueWork {
    std::string id;
    std::string title;
    std::string description;
    std::string authorId;
    std::string authorName;
    std::string createDate;
    std::vector<CatalogueTag> tags;
    std::vector<CataloguePage> pages;
    std::string uploadDate; // empty: the creation date
    std::string type;       // "illust", "manga" or "ugoira"; empty for catalogue works
    bool upstream = false;  // fetched from Pixiv: its pictures are addresses there, not files
    // An animated work from Pixiv: its one page's original is built from the zip of these frames.
    std::vector<AnimationFrame> frames;
};

// catalogue.json's format; 2 added the works' "type".
inline constexpr int kCatalogueVersion = 2;

class Catalogue {
public:
    Catalogue() = default;
    // An absent folder gives an empty catalogue; a damaged one throws.
    static Catalogue load(const std::filesystem::path &dir);

    const CatalogueWork *find(const std::string &id) const;
    // An author's works, newest (highest ID) first; empty for an author the catalogue does not have.
    std::vector<const CatalogueWork *> byAuthor(const std::string &authorId) const;
    const std::filesystem::path &dir() const { return m_dir; }
    std::size_t size() const { return m_works.size(); }

    static nlohmann::json toJson(const std::vector<CatalogueWork> &works);
    // Tags as the client reads them: "name", and "translation" when there is one.
    static nlohmann::json tagsJson(const std::vector<CatalogueTag> &tags);

private:
    std::filesystem::path m_dir;
    std::map<std::string, CatalogueWork> m_works;
    std::map<std::string, std::vector<std::string>> m_byAuthor; // IDs, newest first
};

} // namespace velto
