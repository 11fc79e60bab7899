/*
 * Fetches works, author listings and images from Pixiv through libcurl and turns the answers into
 * catalogue records, reporting failures as exceptions. JSON requests go through fetchBody() and
 * images through download(); both use getPolitely(), which spaces requests per cookie and repeats
 * them after a 429, and below it get(), which runs a single transfer. Image addresses are stored
 * behind a prefix that marks a PictureFile as still to be fetched. Caches, pacing slots and
 * remembered covers share m_mutex, which is not held during network calls; the count of running
 * downloads has a mutex of its own.
 */
#include "pixiv/pixiv_client.h"

#include "auth/crypto.h"
#include "common/api_error.h"
#include "common/json_limits.h"
#include "pixiv/animation.h"
#include "pixiv/picture_type.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace velto {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char *kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0 Safari/537.36";
constexpr const char *kReferer = "https://www.pixiv.net/";
// Put in front of an address in PictureFile::file, so that isUpstreamPicture() can tell an address
// to fetch from other values of that field.
constexpr const char *kUpstreamPrefix = "upstream:";
// 8 MiB, the limit for JSON answers and, in onData(), for an error page that arrives in place of a
// picture.
constexpr std::size_t kMaxAnswerBytes = 8 << 20;
// More pages than any work has; past it an answer is not believed.
constexpr std::size_t kMaxPages = 1000;
// Tags past this number are dropped quietly, while too many pages or frames fail the whole work.
constexpr std::size_t kMaxTags = 256;
// A width or height above 1,048,576 makes integerOf() reject the answer.
constexpr std::int64_t kMaxPictureSide = 1 << 20;
// The longest wait passed on to a client, whatever Pixiv asks for.
constexpr std::int64_t kMaxRetryAfterSeconds = 3600;
// How often the free disk space is looked at while a picture arrives.
constexpr std::uint64_t kDiskCheckBytes = 4 << 20;

// Frames of an animated work, and how long a frame's file name may be.
constexpr std::size_t kMaxFrames = 2000;
// Counted in bytes; one longer name rejects the whole animation.
constexpr std::size_t kMaxFrameName = 255;
// Work IDs asked for in one request for an author's works, as Pixiv's own pages do.
constexpr std::size_t kDetailsBatch = 48;
// Thumbnails remembered for the covers route.
constexpr std::size_t kMaxCovers = 50000;

// These errors are thrown as copies, so a handler recognises one by its code() and not by its
// address, as work() does.
const ApiError kNotFound(404, "ARTWORK_NOT_FOUND", "作品不存在或已被删除");
const ApiError kUserNotFound(404, "USER_NOT_FOUND", "作者不存在或没有作品");
const ApiError kLoginNeeded(403, "PIXIV_LOGIN_REQUIRED",
                            "该作品需要登录 Pixiv 才能查看，请先绑定 Pixiv Cookie");
const ApiError kCookieRefused(403, "PIXIV_COOKIE_INVALID", "Pixiv Cookie 已失效或被拒绝，请重新绑定");
const ApiError kUnreachable(502, "PIXIV_UNREACHABLE", "无法连接 Pixiv，请检查网络或代理后重试");
const ApiError kTimedOut(504, "PIXIV_TIMEOUT", "连接 Pixiv 超时，请稍后再试");
const ApiError kStopping(503, "SERVICE_STOPPING", "服务正在停止，请稍后再试");
const ApiError kBadAnswer(502, "PIXIV_BAD_RESPONSE", "Pixiv 返回了无法识别的内容，请稍后再试");

// Milliseconds since the Unix epoch, the scale in which the ledger's turns are given. The steady
// Clock used elsewhere in these functions has no fixed starting point and cannot be compared with
// them.
std::int64_t wallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Brings the wait into the range 1 to 3600 seconds: 0 becomes 1, 90 stays 90 and 86400 becomes
// 3600.
ApiError rateLimited(std::int64_t retryAfterSeconds)
{
    // A date in the past, a value that is no number (0 here) or one of days is no use to a client.
    return ApiError(429, "PIXIV_RATE_LIMITED", "Pixiv 请求过于频繁，请稍后再试",
                    std::clamp<std::int64_t>(retryAfterSeconds, 1, kMaxRetryAfterSeconds));
}

// What Pixiv shows anonymous users of works for signed-in users only: no error, but no addresses.
ApiError loginWall(const std::optional<std::string> &cookie)
{
    // A cookie that was sent and still met the wall is reported as expired or refused; without one
    // the client is told to bind a cookie.
    return cookie ? kCookieRefused : kLoginNeeded;
}

// curl_global_init() sets up state for the whole process, so it runs once however many clients are
// built.
std::once_flag g_curlInit;

// The state of one transfer, shared by get() and the two curl callbacks. It lives on the stack of
// get(), so the callbacks may use it only while curl_easy_perform() runs. `stop` carries the
// reason for a refusal back to get(), because curl itself reports just a write error.
struct Transfer {
    CURL *curl = nullptr;
    std::string *body = nullptr;
    std::FILE *file = nullptr;
    std::uint64_t maxBytes = kMaxAnswerBytes;
    std::uint64_t keepFreeBytes = 0;
    std::uint64_t received = 0;
    // The value of `received` up to which the last look at the free space still counts.
    std::uint64_t diskCheckedUntil = 0;
    // Set with the first data, the moment at which the status and the declared length are known.
    bool started = false;
    bool toFile = false; // a picture's own bytes; the body of any other answer is dropped
    const std::atomic<bool> *cancelled = nullptr;
    enum class Stop { None, TooLarge, DiskFull } stop = Stop::None;
};

// Whether the disk under `file` has room for `bytes` more and still the floor free.
bool roomOnDisk(std::FILE *file, std::uint64_t bytes, std::uint64_t keepFreeBytes)
{
    struct statvfs disk {};
    if (::fstatvfs(::fileno(file), &disk) != 0)
        return true; // cannot tell: the write itself will say
    // f_bavail counts the blocks open to ordinary users, without those reserved for root. The cast
    // keeps the product 64 bits wide even where the fields are narrower.
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize >= bytes + keepFreeBytes;
}

// Called by curl several times a second whatever the transfer does: a stop ends it at once.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *transfer = static_cast<const Transfer *>(user);
    // Any value but 0 makes curl give up with CURLE_ABORTED_BY_CALLBACK, which get() turns into
    // kStopping.
    return transfer->cancelled && transfer->cancelled->load() ? 1 : 0;
}

// Curl's write callback. Returning anything but the number of bytes offered ends the transfer with
// CURLE_WRITE_ERROR. The refusals here set `stop` first and return 0, whereas a short fwrite()
// leaves it at None, and that is how get() tells a limit from a failed write.
size_t onData(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    if (!transfer->started) {
        transfer->started = true;
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        transfer->toFile = transfer->file && status == 200;
        if (transfer->file && !transfer->toFile) // an error page, read only for its status
            transfer->maxBytes = std::min<std::uint64_t>(transfer->maxBytes, kMaxAnswerBytes);
        // Curl reports -1 when the answer declares no length. The check up front is then skipped
        // and the repeated one below has to catch a full disk.
        curl_off_t declared = -1;
        curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        if (transfer->toFile && declared > 0 &&
            !roomOnDisk(transfer->file, static_cast<std::uint64_t>(declared), transfer->keepFreeBytes)) {
            transfer->stop = Transfer::Stop::DiskFull;
            return 0;
        }
    }
    // Counted before anything is stored, so the chunk that crosses the limit is not written even
    // in part.
    transfer->received += bytes;
    if (transfer->received > transfer->maxBytes) {
        transfer->stop = Transfer::Stop::TooLarge;
        return 0;
    }
    if (transfer->toFile) {
        // Starting from 0, the first chunk is checked in any case. If it has 16,384 bytes, the
        // next check comes once `received` exceeds 4,210,688, which is 4 MiB further on; this
        // spares a system call for each chunk.
        if (transfer->received > transfer->diskCheckedUntil) {
            if (!roomOnDisk(transfer->file, kDiskCheckBytes, transfer->keepFreeBytes)) {
                transfer->stop = Transfer::Stop::DiskFull;
                return 0;
            }
            transfer->diskCheckedUntil = transfer->received + kDiskCheckBytes;
        }
        return std::fwrite(data, 1, bytes, transfer->file);
    }
    if (!transfer->file)
        transfer->body->append(data, bytes);
    return bytes;
}

// Judged by what follows the last dot, case-sensitively, since no byte of the picture has arrived
// yet. An unknown ending or no dot at all counts as JPEG; download() later looks at the real
// bytes.
std::string contentTypeOf(const std::string &url)
{
    const auto dot = url.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : url.substr(dot + 1);
    if (ext == "png")
        return "image/png";
    if (ext == "gif")
        return "image/gif";
    if (ext == "webp")
        return "image/webp";
    return "image/jpeg";
}

// The quoted value is the first 32 of the 64 hex digits of the address's SHA-256. It depends on
// nothing but the address, so it is known before the picture is fetched.
PictureFile upstreamPicture(const std::string &url)
{
    return {kUpstreamPrefix + url, contentTypeOf(url),
            "\"" + crypto::hex(crypto::sha256(url)).substr(0, 32) + "\"", 0};
}

// The original of an animated work: the WebP built from the zip at `url`, which differs with the
// encoding chosen.
PictureFile animationPicture(const std::string &url, bool lossless)
{
    // The suffix enters the hash alone and not the address to fetch. Lossless and lossy results of
    // the same zip therefore get different hashes.
    const std::string made = url + (lossless ? "#webp-lossless" : "#webp-lossy");
    return {kUpstreamPrefix + url, "image/webp",
            "\"" + crypto::hex(crypto::sha256(made)).substr(0, 32) + "\"", 0};
}

// Pixiv's work types: 0 illustration, 1 manga, 2 animation.
std::string typeName(std::int64_t type)
{
    // Any number other than 1 and 2 ends up as "illust", so a type not known here does not make a
    // work unusable.
    return type == 2 ? "ugoira" : type == 1 ? "manga" : "illust";
}

// A work or user ID as Pixiv writes them: digits, no leading zero, at most 12.
bool plainId(const std::string &id)
{
    return !id.empty() && id.size() <= 12 && id.front() != '0' &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Sorts the greater number first without converting it. With no leading zeros the longer ID is the
// greater, so "1000" comes before "999", which a plain text comparison would reverse. It relies on
// plainId() having let through only such IDs.
bool newerId(const std::string &a, const std::string &b)
{
    return a.size() != b.size() ? a.size() > b.size() : a > b;
}

// An address fit to be fetched: http(s), visible ASCII only.
bool plainAddress(const std::string &url)
{
    return (url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0) && url.size() <= 2048 &&
           std::all_of(url.begin(), url.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

// Members of Pixiv's answers. Absent or null gives the empty value; any other type than the one
// expected is a bad answer, never a failure of ours.
std::string stringOf(const json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    if (found->is_number_integer()) // ids come as numbers now and then
        return std::to_string(found->get<std::int64_t>());
    throw kBadAnswer;
}

// Both limits are inclusive. An absent or null member gives 0 without being held against them, so
// 0 can come back even when `min` is above it.
std::int64_t integerOf(const json &object, const char *key, std::int64_t min, std::int64_t max)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return 0;
    if (!found->is_number_integer())
        throw kBadAnswer;
    const std::int64_t value = found->get<std::int64_t>();
    if (value < min || value > max)
        throw kBadAnswer;
    return value;
}

bool flagOf(const json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return false;
    if (!found->is_boolean())
        throw kBadAnswer;
    return found->get<bool>();
}

// Every address in the work's answer withheld: what Pixiv does for anonymous users of a work
// shown only to signed-in ones.
bool addressesWithheld(const json &body)
{
    // A missing or empty "urls" is no sign of withholding. The test for emptiness matters because
    // all_of() is true of an empty object.
    const auto urls = body.find("urls");
    if (urls == body.end() || !urls->is_object() || urls->empty())
        return false;
    return std::all_of(urls->begin(), urls->end(), [](const json &url) { return url.is_null(); });
}

// Answers without throwing whatever the page looks like, so that work() can recognise a login wall
// before it starts to reject malformed pages.
bool hasOriginal(const json &page)
{
    if (!page.is_object())
        return false;
    const auto urls = page.find("urls");
    if (urls == page.end() || !urls->is_object())
        return false;
    const auto original = urls->find("original");
    return original != urls->end() && original->is_string() &&
           !original->get_ref<const std::string &>().empty();
}

// Image addresses must point at the image host we were told about: an answer must not make us
// fetch from anywhere else.
std::string onImageHost(const std::string &url, const std::string &imageBase)
{
    // Looks for the first slash after the scheme and host and keeps everything from there on, so a
    // path such as /img/1.png is put behind `imageBase` whichever host was named. An address
    // without a path is a bad answer.
    const auto path = url.find('/', url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
    if (path == std::string::npos)
        throw kBadAnswer;
    return imageBase + url.substr(path);
}

// A zip archive starts with a local header (an empty one only with its end record).
bool isZipFile(int fd)
{
    // Fewer than four bytes fail the test, and so does an empty archive, which has no frames to
    // offer. pread() leaves the file position alone.
    char leading[4] = {};
    return ::pread(fd, leading, sizeof leading, 0) == 4 && std::memcmp(leading, "PK\x03\x04", 4) == 0;
}

} // namespace

bool isUpstreamPicture(const PictureFile &file)
{
    return file.file.rfind(kUpstreamPrefix, 0) == 0;
}

// Call it only when isUpstreamPicture() holds: the length of the prefix is cut off without
// checking that it is there.
std::string upstreamUrlOf(const PictureFile &file)
{
    return file.file.substr(std::strlen(kUpstreamPrefix));
}

// Without a ledger, requests are spaced by m_nextSlot, which knows only the requests of this
// object.
PixivClient::PixivClient(UpstreamSettings settings, PaceLedger *ledger)
    : m_settings(std::move(settings))
    , m_ledger(ledger)
{
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

PixivClient::~PixivClient() = default;

// Ends the waits in pace() through the condition variable and running transfers through
// onProgress(); both then throw kStopping.
void PixivClient::cancelAll()
{
    {
        // The flag is set under the mutex so that a thread in pace() cannot test it, find it false
        // and go to sleep just after the wake-up was sent.
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_paceWake.notify_all();
}

// Blocks until the key's next turn and throws kStopping if cancelled meanwhile. Without a ledger
// and with an interval of 1000 ms, three calls arriving together on an idle key go at 0, 1000 and
// 2000 ms.
void PixivClient::pace(const std::string &key)
{
    if (m_ledger) {
        const std::int64_t turn = m_ledger->takeTurn(key, m_settings.interval);
        const std::int64_t now = wallClockMs();
        // The turn is a wall-clock time. Only the remaining wait is carried over to the steady
        // clock, so a clock set back or forward during the sleep does not change its length; a
        // turn already past gives no wait.
        const Clock::time_point slot = Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, turn - now));
        std::unique_lock lock(m_mutex);
        if (m_paceWake.wait_until(lock, slot, [this] { return m_cancelled.load(); }))
            throw kStopping;
        return;
    }
    std::unique_lock lock(m_mutex);
    Clock::time_point &next = m_nextSlot[key];
    const Clock::time_point slot = std::max(Clock::now(), next);
    // Booked before the wait, which releases the mutex: a thread arriving in the meantime then
    // queues behind this slot instead of taking the same one.
    next = slot + m_settings.interval;
    if (m_paceWake.wait_until(lock, slot, [this] { return m_cancelled.load(); }))
        throw kStopping;
}

// Runs one transfer without retrying. Whatever HTTP status arrives is a normal return for the
// callers to judge, while failures of the transfer itself are thrown. With a null `file` the body
// is collected in the answer; otherwise a 200 body goes to the file.
PixivClient::Answer PixivClient::get(const std::string &url, const std::optional<std::string> &cookie,
                                     std::FILE *file)
{
    Answer answer;
    CURL *curl = curl_easy_init();
    if (!curl)
        throw std::runtime_error("cannot start an upstream transfer");
    Transfer transfer;
    transfer.curl = curl;
    transfer.body = &answer.body;
    transfer.file = file;
    if (file) {
        transfer.maxBytes = m_settings.maxPictureBytes;
        transfer.keepFreeBytes = m_settings.keepFreeBytes;
    }
    curl_slist *headers = curl_slist_append(nullptr, "Accept: application/json, image/*;q=0.9, */*;q=0.8");
    // Bytes as they are: a compressed body would pass for neither JSON nor a picture.
    headers = curl_slist_append(headers, "Accept-Encoding: identity");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Curl keeps the pointer and makes no copy, so the list may be freed only after the transfer.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_REFERER, kReferer);
    if (cookie)
        curl_easy_setopt(curl, CURLOPT_COOKIE, cookie->c_str());
    if (!m_settings.proxy.empty())
        curl_easy_setopt(curl, CURLOPT_PROXY, m_settings.proxy.c_str());
    // Keeps curl from using signals for its time-outs, which does not go together with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back as its 3xx status, so the request and its cookie do not travel on to
    // an address named by the answer.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Refuses a declared length past the limit before any of the body is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.maxBytes));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_settings.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>((file ? m_settings.pictureTimeout : m_settings.totalTimeout).count()));
    // A picture that stops arriving is given up as soon as the answer time-out passes without data.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Curl takes whole seconds and reads 0 as no limit. A time-out of 15,000 ms gives 15, while
    // 500 ms would divide to 0 and is raised to 1.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(m_settings.totalTimeout.count() / 1000)));
    transfer.cancelled = &m_cancelled;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Curl does not call the progress function unless this is turned off, and cancelAll() could
    // then not end a running transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    const CURLcode result = curl_easy_perform(curl);
    // Status and waiting time must be read before the cleanup below, which frees the handle.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_off_t retryAfter = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK)
        answer.retryAfterSeconds = retryAfter;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    switch (result) {
    case CURLE_OK:
        return answer;
    // Curl uses this one code for the connect, total and low-speed limits.
    case CURLE_OPERATION_TIMEDOUT:
        throw kTimedOut;
    case CURLE_ABORTED_BY_CALLBACK:
        throw kStopping;
    case CURLE_FILESIZE_EXCEEDED:
        throw kBadAnswer;
    case CURLE_WRITE_ERROR:
        if (transfer.stop == Transfer::Stop::TooLarge)
            throw kBadAnswer;
        if (transfer.stop == Transfer::Stop::DiskFull)
            throw std::runtime_error("not fetching a picture from Pixiv: the disk is almost full");
        // `stop` is still None here, so it was fwrite() that stored less than it was given.
        throw std::runtime_error("cannot write an upstream picture");
    default:
        throw kUnreachable;
    }
}

// Waits for the cookie's turn, runs the transfer and returns the first answer that is not a 429.
// After a 429 the key is held off and the loop goes round again; the waiting itself is done by
// pace().
PixivClient::Answer PixivClient::getPolitely(const std::string &url, const std::optional<std::string> &cookie,
                                             std::FILE *file, const std::filesystem::path &target)
{
    // The hash identifies the cookie without the cookie itself being handed to the ledger.
    // Requests without a cookie all share one queue.
    const std::string key = cookie ? crypto::hex(crypto::sha256(*cookie)) : "anonymous";
    for (int attempt = 0;; ++attempt) {
        pace(key);
        if (file) { // a retry starts the file again
            std::fflush(file);
            // The flush has to come first, or bytes still buffered could reach the file after it
            // was emptied. ftruncate() does not move the position, so the seek is needed as well.
            if (::ftruncate(::fileno(file), 0) != 0 || std::fseek(file, 0, SEEK_SET) != 0)
                throw std::runtime_error("cannot restart " + target.filename().string());
        }
        Answer answer = get(url, cookie, file);
        if (answer.status != 429)
            return answer;
        // A missing or zero Retry-After counts as one second, so that a retry is not immediate.
        const auto wait = std::chrono::seconds(std::max<std::int64_t>(1, answer.retryAfterSeconds));
        // Attempts are numbered from 0, so the third 429 in a row is passed on. A wait above
        // maxRetryWait is passed on at once rather than keeping the caller blocked.
        if (attempt >= 2 || wait > m_settings.maxRetryWait)
            throw rateLimited(answer.retryAfterSeconds);
        // Nobody with this cookie asks again before the upstream said we may.
        if (m_ledger) {
            m_ledger->holdOff(key, wallClockMs() + std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
        } else {
            std::lock_guard lock(m_mutex);
            Clock::time_point &next = m_nextSlot[key];
            // Taking the later time keeps slots that other threads have already booked further
            // ahead.
            next = std::max(next, Clock::now() + wait);
        }
    }
}

// Unwraps Pixiv's envelope, an object with an "error" flag and a "body". The caller supplies
// `notFound` because the same answer means a missing work in one place and a missing author in
// another. It is also thrown for a set error flag or an unexpected status below 500; from 500 on
// the service counts as unreachable.
json PixivClient::fetchBody(const std::string &path, const std::optional<std::string> &cookie,
                            const ApiError &notFound)
{
    const Answer answer = getPolitely(m_settings.webBase + path, cookie, nullptr);
    if (answer.status == 401 || answer.status == 403)
        throw loginWall(cookie);
    if (answer.status == 404)
        throw notFound;
    json document = parseLimitedJson(answer.body);
    if (!document.is_object())
        throw answer.status >= 500 ? kUnreachable : kBadAnswer;
    if (flagOf(document, "error") || answer.status != 200)
        throw answer.status >= 500 ? kUnreachable : notFound;
    const auto body = document.find("body");
    if (body == document.end())
        throw kBadAnswer;
    // Parentheses on purpose: with braces the JSON library may build a one-element array around
    // the value.
    return json(std::move(*body));
}

// Builds the record from two answers, or three for an animation. Nothing is cached until all of
// them have been accepted, so a failed call leaves no trace and the next one asks again. The lock
// is not held while fetching: two callers may fetch the same work, and the later result replaces
// the earlier.
std::shared_ptr<const CatalogueWork> PixivClient::work(const std::string &id,
                                                       const std::optional<std::string> &cookie)
{
    // The cookie is part of the key because Pixiv's answer depends on who asks: a work withheld
    // from one user may be open to another.
    const std::string cacheKey = id + '|' + (cookie ? crypto::hex(crypto::sha256(*cookie)) : "");
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_cache.find(cacheKey);
        if (found != m_cache.end() && found->second.expires > Clock::now())
            return found->second.work;
    }
    const auto fetch = [&](const std::string &path) { return fetchBody(path, cookie, kNotFound); };

    const json body = fetch("/ajax/illust/" + id);
    // The answer must be about the work asked for, or another work would be cached under this ID.
    // stringOf() also accepts the ID as a number.
    if (!body.is_object() || stringOf(body, "illustId") != id)
        throw kBadAnswer;
    // Pixiv withholds the addresses of works it shows only to signed-in users, and their pages
    // then come refused, empty or without addresses.
    const bool withheld = addressesWithheld(body);
    json pages;
    try {
        pages = fetch("/ajax/illust/" + id + "/pages");
    } catch (const ApiError &error) {
        // Only the errors that a withheld work can cause are turned into the login wall. A
        // time-out, a rate limit or a stop keeps its own meaning.
        if (withheld && (error.code() == kNotFound.code() || error.code() == kBadAnswer.code()))
            throw loginWall(cookie);
        throw;
    }
    if (!pages.is_array() || pages.size() > kMaxPages)
        throw kBadAnswer;
    // This has to come before the test for an empty list: none_of() is true of no pages, so a
    // withheld work without pages is reported as needing a login and not as a bad answer.
    if (withheld && std::none_of(pages.begin(), pages.end(), hasOriginal))
        throw loginWall(cookie);
    if (pages.empty())
        throw kBadAnswer;

    auto work = std::make_shared<CatalogueWork>();
    work->id = id;
    work->title = stringOf(body, "illustTitle");
    work->description = stringOf(body, "description");
    work->authorId = stringOf(body, "userId");
    work->authorName = stringOf(body, "userName");
    work->createDate = stringOf(body, "createDate");
    work->upstream = true;
    work->uploadDate = stringOf(body, "uploadDate");
    const std::int64_t type = integerOf(body, "illustType", 0, 1000);
    work->type = typeName(type);
    // An animated work is one page: its first frame is the preview, and its original is built
    // from the zip of its frames.
    std::string archive;
    if (type == 2) {
        const json meta = fetch("/ajax/illust/" + id + "/ugoira_meta");
        if (!meta.is_object())
            throw kBadAnswer;
        // The larger "originalSrc" is preferred by order, with "src" used only when it is absent
        // or empty.
        archive = stringOf(meta, "originalSrc");
        if (archive.empty())
            archive = stringOf(meta, "src");
        const auto frames = meta.find("frames");
        if (archive.empty() || !plainAddress(archive) || frames == meta.end() || !frames->is_array() ||
            frames->empty() || frames->size() > kMaxFrames)
            throw kBadAnswer;
        for (const json &frame : *frames) {
            if (!frame.is_object())
                throw kBadAnswer;
            AnimationFrame entry{stringOf(frame, "file"), 0};
            if (entry.file.empty() || entry.file.size() > kMaxFrameName)
                throw kBadAnswer;
            // The range of 2^40 either way is wide on purpose: an odd delay is left to
            // clampedFrameDelay() and does not reject the work.
            entry.delayMs =
                clampedFrameDelay(integerOf(frame, "delay", -(std::int64_t(1) << 40), std::int64_t(1) << 40));
            work->frames.push_back(std::move(entry));
        }
        // Only the first page stays, so the loop below makes a single entry; min() keeps the start
        // of the range valid whatever the length.
        pages.erase(pages.begin() + std::min<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(pages.size())),
                    pages.end());
    }
    if (const auto tags = body.find("tags"); tags != body.end() && tags->is_object()) {
        const auto list = tags->find("tags");
        if (list != tags->end() && list->is_array()) {
            for (const json &tag : *list) {
                // Tags are an extra. A malformed one is skipped and the surplus is cut off,
                // whereas a malformed page fails the whole work.
                if (work->tags.size() >= kMaxTags)
                    break;
                if (!tag.is_object() || !tag.contains("tag") || !tag["tag"].is_string())
                    continue;
                CatalogueTag entry{tag["tag"].get<std::string>(), std::nullopt};
                if (const auto translation = tag.find("translation");
                    translation != tag.end() && translation->is_object() && translation->contains("en") &&
                    (*translation)["en"].is_string())
                    entry.translation = (*translation)["en"].get<std::string>();
                work->tags.push_back(std::move(entry));
            }
        }
    }
    int index = 0;
    for (const json &page : pages) {
        if (!page.is_object() || !page.contains("urls") || !page["urls"].is_object())
            throw kBadAnswer;
        const json &urls = page["urls"];
        const std::string original = stringOf(urls, "original");
        std::string regular = stringOf(urls, "regular");
        if (original.empty())
            throw kBadAnswer;
        // Without a medium-sized version the original serves as its own preview.
        if (regular.empty())
            regular = original;
        CataloguePage entry;
        entry.index = index++;
        entry.width = static_cast<int>(integerOf(page, "width", 0, kMaxPictureSide));
        entry.height = static_cast<int>(integerOf(page, "height", 0, kMaxPictureSide));
        // `archive` is filled for animations only, so it also decides which kind of original the
        // page gets.
        entry.original = archive.empty() ? upstreamPicture(onImageHost(original, m_settings.imageBase))
                                         : animationPicture(onImageHost(archive, m_settings.imageBase),
                                                            m_settings.ugoiraLossless);
        entry.preview = upstreamPicture(onImageHost(regular, m_settings.imageBase));
        work->pages.push_back(std::move(entry));
    }

    std::lock_guard lock(m_mutex);
    // Expired entries are swept whenever a work is stored, since a lookup merely passes over them.
    // Otherwise the map would grow with every work ever asked for.
    for (auto it = m_cache.begin(); it != m_cache.end();)
        it = it->second.expires <= Clock::now() ? m_cache.erase(it) : std::next(it);
    m_cache[cacheKey] = {Clock::now() + m_settings.metadataTtl, work};
    return work;
}

// Works in two stages: the author's complete list of IDs, then the details of just the slice asked
// for, each cached on its own. `total` counts the listed IDs, so it can exceed the number of works
// that still have details.
AuthorWorks PixivClient::authorWorks(const std::string &userId, std::size_t offset, std::size_t limit,
                                     const std::optional<std::string> &cookie)
{
    const std::string cookieKey = cookie ? crypto::hex(crypto::sha256(*cookie)) : "";
    const std::string listKey = userId + '|' + cookieKey;
    AuthorWorks result;
    result.id = userId;
    std::shared_ptr<const std::vector<std::string>> ids;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_authorIds.find(listKey);
        if (found != m_authorIds.end() && found->second.expires > Clock::now()) {
            // Sharing the pointer keeps the list alive after the lock is released, even if another
            // thread sweeps the cache entry.
            ids = found->second.ids;
            result.name = found->second.name;
        }
    }
    if (!ids) {
        const json body = fetchBody("/ajax/user/" + userId + "/profile/all", cookie, kUserNotFound);
        if (!body.is_object())
            throw kBadAnswer;
        auto list = std::make_shared<std::vector<std::string>>();
        // Each kind is an object keyed by work ID, or an empty array when the author has none.
        for (const char *kind : {"illusts", "manga"}) {
            const auto member = body.find(kind);
            if (member == body.end() || member->is_null() || (member->is_array() && member->empty()))
                continue;
            if (!member->is_object())
                throw kBadAnswer;
            for (const auto &[id, value] : member->items())
                if (plainId(id))
                    list->push_back(id);
        }
        std::sort(list->begin(), list->end(), newerId);
        // unique() removes only neighbours, so it depends on the sort above; an ID found under
        // both kinds is then listed once.
        list->erase(std::unique(list->begin(), list->end()), list->end());
        // Cut after sorting, so the works with the lowest IDs are the ones left out.
        if (list->size() > kMaxAuthorWorks)
            list->resize(kMaxAuthorWorks);
        if (list->empty())
            throw kUserNotFound;
        ids = list;
        std::lock_guard lock(m_mutex);
        for (auto it = m_authorIds.begin(); it != m_authorIds.end();)
            it = it->second.expires <= Clock::now() ? m_authorIds.erase(it) : std::next(it);
        // The name is stored empty, as it is not read from this answer; the end of the function
        // fills it in from the works' details.
        m_authorIds[listKey] = {Clock::now() + m_settings.metadataTtl, ids, ""};
    }
    result.total = ids->size();
    // An offset past the end gives an empty slice and no error. With 100 IDs, offset 90 and limit
    // 30, the slice holds the ten IDs from index 90 to 99.
    const std::size_t first = std::min(offset, ids->size());
    const std::vector<std::string> slice(
        ids->begin() + static_cast<std::ptrdiff_t>(first),
        ids->begin() + static_cast<std::ptrdiff_t>(std::min(first + limit, ids->size())));

    // The details of the slice's works, those cached first.
    std::map<std::string, AuthorWork> known;
    std::vector<std::string> missing;
    {
        std::lock_guard lock(m_mutex);
        for (const std::string &id : slice) {
            const auto found = m_summaries.find(id + '|' + cookieKey);
            if (found != m_summaries.end() && found->second.expires > Clock::now()) {
                known[id] = found->second.work;
                if (result.name.empty())
                    result.name = found->second.authorName;
            } else {
                missing.push_back(id);
            }
        }
    }
    // Only works without fresh details are asked for, in batches: 120 missing ones make requests
    // of 48, 48 and 24, each taking its turn in pace().
    for (std::size_t start = 0; start < missing.size(); start += kDetailsBatch) {
        std::string path = "/ajax/user/" + userId + "/profile/illusts?";
        // The encoded characters are a pair of square brackets: the parameter is repeated once per
        // ID to form a list.
        for (std::size_t i = start; i < std::min(start + kDetailsBatch, missing.size()); ++i)
            path += "ids%5B%5D=" + missing[i] + "&";
        path += "work_category=illustManga&is_first_page=0";
        const json body = fetchBody(path, cookie, kUserNotFound);
        if (!body.is_object())
            throw kBadAnswer;
        const auto works = body.find("works");
        if (works == body.end() || (works->is_array() && works->empty()))
            continue; // none of them is shown any more
        if (!works->is_object())
            throw kBadAnswer;
        for (std::size_t i = start; i < std::min(start + kDetailsBatch, missing.size()); ++i) {
            const std::string &id = missing[i];
            const auto details = works->find(id);
            if (details == works->end() || details->is_null())
                continue; // hidden or deleted since the list was made
            if (!details->is_object())
                throw kBadAnswer;
            // Details that name another work would otherwise be cached under the wrong ID. A
            // missing name is accepted, since the key already tells the work.
            if (const std::string named = stringOf(*details, "id"); !named.empty() && named != id)
                throw kBadAnswer;
            // Pixiv's list of an author holds only that author's works.
            const std::string owner = stringOf(*details, "userId");
            if (!owner.empty() && owner != userId)
                throw kBadAnswer;
            AuthorWork work;
            work.id = id;
            work.title = stringOf(*details, "title");
            const std::int64_t type = integerOf(*details, "illustType", 0, 1000);
            work.type = typeName(type);
            // An animation counts as one page, in line with the single page that work() builds for
            // it.
            work.pageCount = type == 2 ? 1 : static_cast<int>(integerOf(*details, "pageCount", 0, kMaxPages));
            const std::string name = stringOf(*details, "userName");
            const std::string thumbnail = stringOf(*details, "url");
            // An unusable thumbnail does not fail the listing; no cover is remembered from it. The
            // call stands before the lock below because rememberCover() takes m_mutex itself.
            if (plainAddress(thumbnail))
                rememberCover(id + '|' + cookieKey, onImageHost(thumbnail, m_settings.imageBase));
            std::lock_guard lock(m_mutex);
            if (result.name.empty())
                result.name = name;
            m_summaries[id + '|' + cookieKey] = {Clock::now() + m_settings.metadataTtl, work, name};
            known[id] = std::move(work);
        }
    }
    // Restores the order of the slice, whatever came from the cache and whatever was fetched. IDs
    // without details are left out, so fewer works than `limit` may come back.
    for (const std::string &id : slice)
        if (auto found = known.find(id); found != known.end())
            result.works.push_back(std::move(found->second));

    std::lock_guard lock(m_mutex);
    for (auto it = m_summaries.begin(); it != m_summaries.end();)
        it = it->second.expires <= Clock::now() ? m_summaries.erase(it) : std::next(it);
    // Looked up afresh because the lock was released in between and the entry may have been swept
    // or replaced. With the name kept here, a later call can give it even when its own slice
    // yields no details.
    if (const auto found = m_authorIds.find(listKey);
        found != m_authorIds.end() && found->second.name.empty())
        found->second.name = result.name;
    return result;
}

// Keeps at most kMaxCovers entries and drops those first inserted. insert_or_assign() reports true
// only for a new key, so m_coverOrder holds each key once, and a renewed address does not move its
// key to the back.
void PixivClient::rememberCover(const std::string &key, const std::string &url)
{
    std::lock_guard lock(m_mutex);
    if (m_covers.insert_or_assign(key, upstreamPicture(url)).second)
        m_coverOrder.push_back(key);
    while (m_coverOrder.size() > kMaxCovers) {
        m_covers.erase(m_coverOrder.front());
        m_coverOrder.pop_front();
    }
}

// Looks up and does not fetch: there is a cover only after authorWorks() has listed the work with
// the same cookie, and until newer ones push it out. The key must be built just as it is there.
std::optional<PictureFile> PixivClient::cover(const std::string &workId,
                                              const std::optional<std::string> &cookie)
{
    const std::string key = workId + '|' + (cookie ? crypto::hex(crypto::sha256(*cookie)) : "");
    std::lock_guard lock(m_mutex);
    const auto found = m_covers.find(key);
    if (found == m_covers.end())
        return std::nullopt;
    return found->second;
}

// Fetches an image or a zip into the new file `target`, which must not exist yet. The call returns
// normally only when the status was 200 and the leading bytes fit `expect`; otherwise the file it
// made is removed and the error rethrown.
void PixivClient::download(const std::string &url, const std::filesystem::path &target,
                           const std::optional<std::string> &cookie, Expect expect)
{
    {
        // A slot is held for the whole download, waits for a turn and retries included. It must be
        // given back on every way out, which is why everything that may throw afterwards stands
        // inside the try block.
        std::unique_lock lock(m_transferMutex);
        m_transferFree.wait(lock, [this] { return m_transfers < m_settings.maxPictureTransfers; });
        ++m_transfers;
    }
    // Read back as well, to see what arrived.
    std::FILE *file = std::fopen(target.c_str(), "w+bx");
    std::string failure;
    std::exception_ptr error;
    try {
        if (!file)
            throw std::runtime_error("cannot create " + target.filename().string());
        const Answer answer = getPolitely(url, cookie, file, target);
        // The flush is needed before the checks below, which read through the descriptor and would
        // miss bytes still in the stdio buffer. fsync() brings out write errors that would
        // otherwise show up after success was reported.
        if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0)
            throw std::runtime_error("cannot write " + target.filename().string());
        if (answer.status == 404)
            throw ApiError(404, "IMAGE_NOT_FOUND", "图片不存在");
        if (answer.status == 401 || answer.status == 403)
            throw cookie ? kCookieRefused : kLoginNeeded;
        if (answer.status != 200)
            throw kUnreachable;
        // Only a picture is one: an error page, a compressed body or nothing at all is not.
        if (expect == Expect::Picture ? pictureTypeOfFile(::fileno(file)).empty()
                                      : !isZipFile(::fileno(file)))
            throw kBadAnswer;
    } catch (...) {
        // Held back until the file is closed and the slot is free for the next download, then
        // rethrown unchanged.
        error = std::current_exception();
    }
    if (file)
        std::fclose(file);
    {
        std::lock_guard lock(m_transferMutex);
        --m_transfers;
    }
    m_transferFree.notify_one();
    if (error) {
        std::error_code ignored;
        // Only a file made by this call is removed. The "x" mode makes fopen() fail on an existing
        // target, and that file is left untouched.
        if (file)
            std::filesystem::remove(target, ignored);
        std::rethrow_exception(error);
    }
}

} // namespace velto
