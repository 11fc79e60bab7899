// A stand-in for Pixiv on loopback: its web answers for works and their pages and its image host,
// written in Pixiv's own format. Used by the upstream tests and, as a program of its own, by the
// end-to-end run of the real service.
#pragma once

#include <chrono>
#include <functional>
#include <httplib.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace velto::test {

struct Seen {
    std::string path;
    httplib::Params params; // the query, decoded
    std::string referer;
    std::string cookie;
    std::string userAgent;
    std::string acceptEncoding;
    std::chrono::steady_clock::time_point at;
};

// Answers /ajax/illust/{id}, /ajax/illust/{id}/pages, /ajax/illust/{id}/ugoira_meta, an author's
// /ajax/user/{id}/profile/all and /ajax/user/{id}/profile/illusts, and the image host's pictures,
// thumbnails and zips of frames for the works and authors it was given; a test replaces any answer
// with a handler of its own.
class FakePixiv {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    FakePixiv();
    ~FakePixiv();
    FakePixiv(const FakePixiv &) = delete;
    FakePixiv &operator=(const FakePixiv &) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // A work of `pages` pages (type 0 illustration, 1 manga, 2 animation: one page, and the frames
    // of kFrameDelays in a zip).
    void addWork(const std::string &id, int pages, int type = 0);
    // An author of the given works, listed newest first by Pixiv whatever the order here; works not
    // added with addWork() are one-page illustrations.
    void addAuthor(const std::string &userId, const std::string &name,
                   const std::vector<std::string> &workIds);
    // The frames of every animated work: each a JPEG of kFrameWidth x kFrameHeight, all different.
    static const std::vector<int> kFrameDelays;
    static constexpr int kFrameWidth = 64;
    static constexpr int kFrameHeight = 48;
    static std::string frameBytes(const std::string &id, int frame);
    // A zip of `files` (name and bytes), stored or deflated.
    static std::string zipOf(const std::vector<std::pair<std::string, std::string>> &files,
                             bool deflated = false);
    // An animated work's zip of frames and its metadata answer.
    static std::string framesZip(const std::string &id);
    static nlohmann::json ugoiraMetaAnswer(const std::string &id, const std::string &zipUrl);
    // A work's thumbnail on the image host, as an author's list gives it.
    static std::string thumbnailBytes(const std::string &id);
    // A page's picture: a PNG (original) or JPEG (regular) signature, then "{kind} {id} page {n};"
    // repeated to some 300 kB, so that every picture differs from every other and takes more than
    // one read to arrive.
    static std::string pictureBytes(const std::string &id, int page, bool original);
    // Pixiv's answers for a work and for its pages, for tests that answer with a changed copy.
    static nlohmann::json workAnswer(const std::string &id, int pages, int type = 0);
    static nlohmann::json pagesAnswer(const std::string &id, int pages);
    // The original's file name as Pixiv's image host has it.
    static std::string originalName(const std::string &id, int page);
    void on(const std::string &path, Handler handler);
    std::vector<Seen> seen();
    std::size_t countOf(const std::string &prefix);

private:
    void answer(const httplib::Request &req, httplib::Response &res);

    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<std::string, std::pair<int, int>> m_works;
    std::map<std::string, Handler> m_handlers;
    struct Author {
        std::string name;
        std::vector<std::string> works;
    };
    std::map<std::string, Author> m_authors;
    std::vector<Seen> m_seen;
};

} // namespace velto::test
