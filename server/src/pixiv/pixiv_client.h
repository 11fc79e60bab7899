// Pixiv as a source of artworks: its web answers for a work and its pages, and its image host,
// asked politely (paced per cookie, 429 honoured, answers cached for a few minutes).
#pragma once

#include "pixiv/catalogue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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
};

// Kept in a work's picture entries instead of a file name: where the picture lives upstream.
bool isUpstreamPicture(const PictureFile &file);
std::string upstreamUrlOf(const PictureFile &file);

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

class PixivClient {
public:
    // Without a ledger, the pace is kept in this process.
    explicit PixivClient(UpstreamSettings settings, PaceLedger *ledger = nullptr);
    ~PixivClient();

    // The work with its pages, from the cache or upstream. Throws ApiError with the message the
    // client shows when the work cannot be had.
    std::shared_ptr<const CatalogueWork> work(const std::string &id,
                                              const std::optional<std::string> &cookie);
    // Fetches a picture into `target`, a new file; on any failure nothing is left there.
    void download(const std::string &url, const std::filesystem::path &target,
                  const std::optional<std::string> &cookie);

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
    std::mutex m_transferMutex;
    std::condition_variable m_transferFree;
    int m_transfers = 0;
};

} // namespace velto
