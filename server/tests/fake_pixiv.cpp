#include "fake_pixiv.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

namespace velto::test {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char *kPicturePath = "/img/2024/05/01/12/00/00/";

std::string imageUrl(const std::string &id, int page, bool original)
{
    return std::string("https://i.pximg.net/img-") + (original ? "original" : "master") + kPicturePath + id +
           "_p" + std::to_string(page) + (original ? ".png" : ".jpg");
}

} // namespace

json FakePixiv::workAnswer(const std::string &id, int pages, int type)
{
    const std::pair<int, int> work{pages, type};
    return {{"error", false},
            {"message", ""},
            {"body",
             {{"illustId", id},
              {"illustTitle", "星の海 " + id},
              {"description", "説明"},
              {"userId", "4242"},
              {"userName", "ほしの"},
              {"illustType", work.second},
              {"pageCount", work.first},
              {"width", 1000},
              {"height", 1500},
              {"createDate", "2024-05-01T12:00:00+00:00"},
              {"uploadDate", "2024-05-02T08:00:00+00:00"},
              {"urls", nullptr},
              {"tags",
               {{"tags", json::array({{{"tag", "オリジナル"}, {"translation", {{"en", "original"}}}},
                                      {{"tag", "風景"}, {"locked", true}}})}}}}}};
}

json FakePixiv::pagesAnswer(const std::string &id, int pages)
{
    json body = json::array();
    for (int i = 0; i < pages; ++i)
        body.push_back({{"urls",
                         {{"original", imageUrl(id, i, true)},
                          {"regular", imageUrl(id, i, false)},
                          {"small", imageUrl(id, i, false)},
                          {"thumb_mini", imageUrl(id, i, false)}}},
                        {"width", 1000 + i},
                        {"height", 1500}});
    return {{"error", false}, {"message", ""}, {"body", body}};
}

FakePixiv::FakePixiv()
{
    m_server.Get(".*", [this](const httplib::Request &req, httplib::Response &res) { answer(req, res); });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running())
        std::this_thread::sleep_for(1ms);
}

FakePixiv::~FakePixiv()
{
    m_server.stop();
    m_thread.join();
}

void FakePixiv::addWork(const std::string &id, int pages, int type)
{
    std::lock_guard lock(m_mutex);
    m_works[id] = {pages, type};
}

std::string FakePixiv::pictureBytes(const std::string &id, int page, bool original)
{
    std::string bytes = original ? std::string("\x89PNG\r\n\x1a\n", 8) : std::string("\xff\xd8\xff\xe0", 4);
    const std::string unit =
        (original ? "original " : "regular ") + id + " page " + std::to_string(page) + ";";
    while (bytes.size() < 300000)
        bytes += unit;
    return bytes;
}

std::string FakePixiv::originalName(const std::string &id, int page)
{
    return id + "_p" + std::to_string(page) + ".png";
}

void FakePixiv::on(const std::string &path, Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handlers[path] = std::move(handler);
}

std::vector<Seen> FakePixiv::seen()
{
    std::lock_guard lock(m_mutex);
    return m_seen;
}

std::size_t FakePixiv::countOf(const std::string &prefix)
{
    const auto all = seen();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const Seen &s) { return s.path.rfind(prefix, 0) == 0; }));
}

void FakePixiv::answer(const httplib::Request &req, httplib::Response &res)
{
    Handler handler;
    std::pair<int, int> work{0, 0};
    bool known = false;
    {
        std::lock_guard lock(m_mutex);
        m_seen.push_back({req.path, req.get_header_value("Referer"), req.get_header_value("Cookie"),
                          req.get_header_value("User-Agent"), req.get_header_value("Accept-Encoding"),
                          std::chrono::steady_clock::now()});
        if (auto found = m_handlers.find(req.path); found != m_handlers.end())
            handler = found->second;
    }
    if (handler)
        return handler(req, res);
    std::smatch match;
    static const std::regex illust(R"(/ajax/illust/(\d+)(/pages)?)");
    static const std::regex picture(
        R"(/img-(original|master)/img/2024/05/01/12/00/00/(\d+)_p(\d+)\.(png|jpg))");
    if (req.path.rfind("/img-", 0) == 0 && req.get_header_value("Referer").empty()) {
        // Pixiv's image host refuses requests that do not come from its pages.
        res.status = 403;
        return;
    }
    if (std::regex_match(req.path, match, illust)) {
        const std::string id = match[1];
        {
            std::lock_guard lock(m_mutex);
            if (auto found = m_works.find(id); found != m_works.end())
                work = found->second, known = true;
        }
        if (!known) {
            res.status = 404;
            res.set_content(
                R"({"error":true,"message":"該当作品は削除されたか、存在しない作品IDです。","body":[]})",
                "application/json");
            return;
        }
        res.set_content(
            (match[2].matched ? pagesAnswer(id, work.first) : workAnswer(id, work.first, work.second)).dump(),
            "application/json");
        return;
    }
    if (std::regex_match(req.path, match, picture)) {
        res.set_content(pictureBytes(match[2], std::stoi(match[3]), match[1] == "original"),
                        match[4] == "png" ? "image/png" : "image/jpeg");
        return;
    }
    res.status = 404;
}

} // namespace velto::test
