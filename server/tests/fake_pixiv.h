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
    std::string referer;
    std::string cookie;
    std::string userAgent;
    std::string acceptEncoding;
    std::chrono::steady_clock::time_point at;
};

// Answers /ajax/illust/{id}, /ajax/illust/{id}/pages and /img-original/... for the works it was
// given; a test replaces any answer with a handler of its own.
class FakePixiv {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    FakePixiv();
    ~FakePixiv();
    FakePixiv(const FakePixiv &) = delete;
    FakePixiv &operator=(const FakePixiv &) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // A work of `pages` pages (type 0 illustration, 1 manga, 2 animation).
    void addWork(const std::string &id, int pages, int type = 0);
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
    std::vector<Seen> m_seen;
};

} // namespace velto::test
