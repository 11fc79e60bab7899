// Pixiv as a source of artworks: its web answers for a work and its pages, and its image host,
// asked politely (paced per cookie, 429 honoured, answers cached for a few minutes).
#pragma once

#include "pixiv/catalogue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velto {

struct UpstreamSettings {
    std::string webBase = "https://www.pixiv.net";
    std::string imageBase = "https://i.pximg.net";
    std::string proxy; // empty: none; otherwise http://... or socks5://...
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);
    std::chrono::milliseconds totalTimeout = std::chrono::seconds(30);
    // Pictures may take longer than an answer; this bounds a picture transfer as a whole.
    std::chrono::milliseconds pictureTimeout = std::chrono::minutes(5);
    // Between two requests made with the same cookie (or two anonymous ones).
    std::chrono::milliseconds interval = std::chrono::seconds(1);
    std::chrono::milliseconds metadataTtl = std::chrono::minutes(5);
    // A Retry-After longer than this is passed on to the client instead of waited out.
    std::chrono::milliseconds maxRetryWait = std::chrono::seconds(10);
    int maxPictureTransfers = 4;
    // A picture larger than this is refused, whatever it declares.
    std::uint64_t maxPictureBytes = std::uint64_t(256) << 20;
    // Free disk space that pictures being fetched always leave.
    std::uint64_t keepFreeBytes = std::uint64_t(256) << 20;
    // Animated works are encoded as lossless WebP; otherwise lossy at quality 90.
    bool ugoiraLossless = false;
};

// Kept in a work's picture entries instead of a file name: where the picture lives upstream.
bool isUpstreamPicture(const PictureFile &file);
std::string upstreamUrlOf(const PictureFile &file);

// One work in an author's list: what a grid of covers shows.
struct AuthorWork {
    std::string id;
    std::string title;
    std::string type; // "illust", "manga" or "ugoira"
    int pageCount = 0;
};

// A slice of an author's works, newest first, and how many there are in all.
struct AuthorWorks {
    std::string id;
    std::string name;
    std::size_t total = 0;
    std::vector<AuthorWork> works;
};

// The most works of an author that are listed; past it, the oldest are left out.
inline constexpr std::size_t kMaxAuthorWorks = 10000;

// Where the pace per Pixiv account is kept when several instances of the service share it. Times
// are milliseconds of the wall clock, which the instances have in common.
class PaceLedger {
public:
    virtual ~PaceLedger() = default;
    // Takes the next turn for `key`: returns when the request may go, and puts the turn after it
    // `interval` later.
    virtual std::int64_t takeTurn(const std::string &key, std::chrono::milliseconds interval) = 0;
    // Nobody asks with `key` before `notBeforeMs` (Pixiv said so).
    virtual void holdOff(const std::string &key, std::int64_t notBeforeMs) = 0;
};

class ApiError;

class PixivClient {
public:
    // Without a ledger, the pace is kept in this process.
    explicit PixivClient(UpstreamSettings settings, PaceLedger *ledger = nullptr);
    ~PixivClient();

    // The work with its pages, from the cache or upstream. Throws ApiError with the message the
    // client shows when the work cannot be had.
    std::shared_ptr<const CatalogueWork> work(const std::string &id,
                                              const std::optional<std::string> &cookie);
    // The works of the author `userId` from `offset` on, at most `limit` of them: the list of IDs
    // in one request, then the details of the slice's works not cached, 48 a request. Throws
    // ApiError (404 USER_NOT_FOUND for an author without works).
    AuthorWorks authorWorks(const std::string &userId, std::size_t offset, std::size_t limit,
                            const std::optional<std::string> &cookie);
    // The thumbnail of a work that an author's list showed lately with the same cookie (a list
    // seen with one user's cookie tells nothing to others), on the image host.
    std::optional<PictureFile> cover(const std::string &workId, const std::optional<std::string> &cookie);

    // What a download must turn out to be.
    enum class Expect { Picture, Archive };
    // Fetches a picture (or a zip of frames) into `target`, a new file; on any failure nothing is
    // left there.
    void download(const std::string &url, const std::filesystem::path &target,
                  const std::optional<std::string> &cookie, Expect expect = Expect::Picture);

    const UpstreamSettings &settings() const { return m_settings; }

    // Ends every transfer and wait in progress and refuses new ones: the service is stopping.
    void cancelAll();

private:
    struct Answer {
        long status = 0;
        std::string body;
        std::int64_t retryAfterSeconds = 0;
    };
    Answer get(const std::string &url, const std::optional<std::string> &cookie, std::FILE *file);
    Answer getPolitely(const std::string &url, const std::optional<std::string> &cookie, std::FILE *file,
                       const std::filesystem::path &target = {});
    void pace(const std::string &key);
    // The "body" of one of Pixiv's JSON answers; `notFound` is what a 404 or an error answer means.
    nlohmann::json fetchBody(const std::string &path, const std::optional<std::string> &cookie,
                             const ApiError &notFound);
    void rememberCover(const std::string &key, const std::string &url);

    UpstreamSettings m_settings;
    PaceLedger *m_ledger;
    std::atomic<bool> m_cancelled{false};
    std::condition_variable m_paceWake;
    std::mutex m_mutex;
    std::map<std::string, std::chrono::steady_clock::time_point> m_nextSlot;
    struct Cached {
        std::chrono::steady_clock::time_point expires;
        std::shared_ptr<const CatalogueWork> work;
    };
    std::map<std::string, Cached> m_cache;
    struct CachedIds {
        std::chrono::steady_clock::time_point expires;
        std::shared_ptr<const std::vector<std::string>> ids;
        std::string name; // the author's name, once a work's details gave it
    };
    std::map<std::string, CachedIds> m_authorIds;
    struct CachedSummary {
        std::chrono::steady_clock::time_point expires;
        AuthorWork work;
        std::string authorName;
    };
    std::map<std::string, CachedSummary> m_summaries;
    // Work ID and cookie to thumbnail, the oldest dropped first past a bound.
    std::map<std::string, PictureFile> m_covers;
    std::deque<std::string> m_coverOrder;
    std::mutex m_transferMutex;
    std::condition_variable m_transferFree;
    int m_transfers = 0;
};

} // namespace velto
