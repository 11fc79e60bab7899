#include "pixiv/pixiv_client.h"

#include "common/api_error.h"
#include "auth/crypto.h"
#include "common/json_limits.h"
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
constexpr const char *kUpstreamPrefix = "upstream:";
constexpr std::size_t kMaxAnswerBytes = 8 << 20;
// More pages than any work has; past it an answer is not believed.
constexpr std::size_t kMaxPages = 1000;
constexpr std::size_t kMaxTags = 256;
constexpr std::int64_t kMaxPictureSide = 1 << 20;
// The longest wait passed on to a client, whatever Pixiv asks for.
constexpr std::int64_t kMaxRetryAfterSeconds = 3600;
// How often the free disk space is looked at while a picture arrives.
constexpr std::uint64_t kDiskCheckBytes = 4 << 20;

const ApiError kNotFound(404, "ARTWORK_NOT_FOUND", "作品不存在或已被删除");
const ApiError kLoginNeeded(403, "PIXIV_LOGIN_REQUIRED",
                            "该作品需要登录 Pixiv 才能查看，请先绑定 Pixiv Cookie");
const ApiError kCookieRefused(403, "PIXIV_COOKIE_INVALID", "Pixiv Cookie 已失效或被拒绝，请重新绑定");
const ApiError kUnreachable(502, "PIXIV_UNREACHABLE", "无法连接 Pixiv，请检查网络或代理后重试");
const ApiError kTimedOut(504, "PIXIV_TIMEOUT", "连接 Pixiv 超时，请稍后再试");
const ApiError kStopping(503, "SERVICE_STOPPING", "服务正在停止，请稍后再试");
const ApiError kBadAnswer(502, "PIXIV_BAD_RESPONSE", "Pixiv 返回了无法识别的内容，请稍后再试");

std::int64_t wallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ApiError rateLimited(std::int64_t retryAfterSeconds)
{
    // A date in the past, a value that is no number (0 here) or one of days is no use to a client.
    return ApiError(429, "PIXIV_RATE_LIMITED", "Pixiv 请求过于频繁，请稍后再试",
                    std::clamp<std::int64_t>(retryAfterSeconds, 1, kMaxRetryAfterSeconds));
}

// What Pixiv shows anonymous users of works for signed-in users only: no error, but no addresses.
ApiError loginWall(const std::optional<std::string> &cookie)
{
    return cookie ? kCookieRefused : kLoginNeeded;
}

std::once_flag g_curlInit;

struct Transfer {
    CURL *curl = nullptr;
    std::string *body = nullptr;
    std::FILE *file = nullptr;
    std::uint64_t maxBytes = kMaxAnswerBytes;
    std::uint64_t keepFreeBytes = 0;
    std::uint64_t received = 0;
    std::uint64_t diskCheckedUntil = 0;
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
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize >= bytes + keepFreeBytes;
}

// Called by curl several times a second whatever the transfer does: a stop ends it at once.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *transfer = static_cast<const Transfer *>(user);
    return transfer->cancelled && transfer->cancelled->load() ? 1 : 0;
}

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
        curl_off_t declared = -1;
        curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        if (transfer->toFile && declared > 0 &&
            !roomOnDisk(transfer->file, static_cast<std::uint64_t>(declared), transfer->keepFreeBytes)) {
            transfer->stop = Transfer::Stop::DiskFull;
            return 0;
        }
    }
    transfer->received += bytes;
    if (transfer->received > transfer->maxBytes) {
        transfer->stop = Transfer::Stop::TooLarge;
        return 0;
    }
    if (transfer->toFile) {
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

PictureFile upstreamPicture(const std::string &url)
{
    return {kUpstreamPrefix + url, contentTypeOf(url),
            "\"" + crypto::hex(crypto::sha256(url)).substr(0, 32) + "\"", 0};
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
    const auto urls = body.find("urls");
    if (urls == body.end() || !urls->is_object() || urls->empty())
        return false;
    return std::all_of(urls->begin(), urls->end(), [](const json &url) { return url.is_null(); });
}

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
    const auto path = url.find('/', url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
    if (path == std::string::npos)
        throw kBadAnswer;
    return imageBase + url.substr(path);
}

} // namespace

bool isUpstreamPicture(const PictureFile &file)
{
    return file.file.rfind(kUpstreamPrefix, 0) == 0;
}

std::string upstreamUrlOf(const PictureFile &file)
{
    return file.file.substr(std::strlen(kUpstreamPrefix));
}

PixivClient::PixivClient(UpstreamSettings settings, PaceLedger *ledger)
    : m_settings(std::move(settings))
    , m_ledger(ledger)
{
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

PixivClient::~PixivClient() = default;

void PixivClient::cancelAll()
{
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_paceWake.notify_all();
}

void PixivClient::pace(const std::string &key)
{
    if (m_ledger) {
        const std::int64_t turn = m_ledger->takeTurn(key, m_settings.interval);
        const std::int64_t now = wallClockMs();
        const Clock::time_point slot = Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, turn - now));
        std::unique_lock lock(m_mutex);
        if (m_paceWake.wait_until(lock, slot, [this] { return m_cancelled.load(); }))
            throw kStopping;
        return;
    }
    std::unique_lock lock(m_mutex);
    Clock::time_point &next = m_nextSlot[key];
    const Clock::time_point slot = std::max(Clock::now(), next);
    next = slot + m_settings.interval;
    if (m_paceWake.wait_until(lock, slot, [this] { return m_cancelled.load(); }))
        throw kStopping;
}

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
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_REFERER, kReferer);
    if (cookie)
        curl_easy_setopt(curl, CURLOPT_COOKIE, cookie->c_str());
    if (!m_settings.proxy.empty())
        curl_easy_setopt(curl, CURLOPT_PROXY, m_settings.proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Refuses a declared length past the limit before any of the body is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.maxBytes));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_settings.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>((file ? m_settings.pictureTimeout : m_settings.totalTimeout).count()));
    // A picture that stops arriving is given up as soon as the answer time-out passes without data.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(m_settings.totalTimeout.count() / 1000)));
    transfer.cancelled = &m_cancelled;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_off_t retryAfter = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK)
        answer.retryAfterSeconds = retryAfter;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    switch (result) {
    case CURLE_OK:
        return answer;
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
        throw std::runtime_error("cannot write an upstream picture");
    default:
        throw kUnreachable;
    }
}

PixivClient::Answer PixivClient::getPolitely(const std::string &url, const std::optional<std::string> &cookie,
                                             std::FILE *file, const std::filesystem::path &target)
{
    const std::string key = cookie ? crypto::hex(crypto::sha256(*cookie)) : "anonymous";
    for (int attempt = 0;; ++attempt) {
        pace(key);
        if (file) { // a retry starts the file again
            std::fflush(file);
            if (::ftruncate(::fileno(file), 0) != 0 || std::fseek(file, 0, SEEK_SET) != 0)
                throw std::runtime_error("cannot restart " + target.filename().string());
        }
        Answer answer = get(url, cookie, file);
        if (answer.status != 429)
            return answer;
        const auto wait = std::chrono::seconds(std::max<std::int64_t>(1, answer.retryAfterSeconds));
        if (attempt >= 2 || wait > m_settings.maxRetryWait)
            throw rateLimited(answer.retryAfterSeconds);
        // Nobody with this cookie asks again before the upstream said we may.
        if (m_ledger) {
            m_ledger->holdOff(key, wallClockMs() + std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
        } else {
            std::lock_guard lock(m_mutex);
            Clock::time_point &next = m_nextSlot[key];
            next = std::max(next, Clock::now() + wait);
        }
    }
}

std::shared_ptr<const CatalogueWork> PixivClient::work(const std::string &id,
                                                       const std::optional<std::string> &cookie)
{
    const std::string cacheKey = id + '|' + (cookie ? crypto::hex(crypto::sha256(*cookie)) : "");
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_cache.find(cacheKey);
        if (found != m_cache.end() && found->second.expires > Clock::now())
            return found->second.work;
    }
    const auto fetch = [&](const std::string &path) {
        const Answer answer = getPolitely(m_settings.webBase + path, cookie, nullptr);
        if (answer.status == 401 || answer.status == 403)
            throw loginWall(cookie);
        if (answer.status == 404)
            throw kNotFound;
        json document = parseLimitedJson(answer.body);
        if (!document.is_object())
            throw answer.status >= 500 ? kUnreachable : kBadAnswer;
        if (flagOf(document, "error") || answer.status != 200)
            throw answer.status >= 500 ? kUnreachable : kNotFound;
        const auto body = document.find("body");
        if (body == document.end())
            throw kBadAnswer;
        return json(std::move(*body));
    };

    const json body = fetch("/ajax/illust/" + id);
    if (!body.is_object() || stringOf(body, "illustId") != id)
        throw kBadAnswer;
    // Pixiv withholds the addresses of works it shows only to signed-in users, and their pages
    // then come refused, empty or without addresses.
    const bool withheld = addressesWithheld(body);
    json pages;
    try {
        pages = fetch("/ajax/illust/" + id + "/pages");
    } catch (const ApiError &error) {
        if (withheld && (error.code() == kNotFound.code() || error.code() == kBadAnswer.code()))
            throw loginWall(cookie);
        throw;
    }
    if (!pages.is_array() || pages.size() > kMaxPages)
        throw kBadAnswer;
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
    // Animated works have type 2; until animation is supported the first frame stands for them.
    const std::int64_t type = integerOf(body, "illustType", 0, 1000);
    work->type = type == 2 ? "ugoira" : type == 1 ? "manga" : "illust";
    if (const auto tags = body.find("tags"); tags != body.end() && tags->is_object()) {
        const auto list = tags->find("tags");
        if (list != tags->end() && list->is_array()) {
            for (const json &tag : *list) {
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
        if (regular.empty())
            regular = original;
        CataloguePage entry;
        entry.index = index++;
        entry.width = static_cast<int>(integerOf(page, "width", 0, kMaxPictureSide));
        entry.height = static_cast<int>(integerOf(page, "height", 0, kMaxPictureSide));
        entry.original = upstreamPicture(onImageHost(original, m_settings.imageBase));
        entry.preview = upstreamPicture(onImageHost(regular, m_settings.imageBase));
        work->pages.push_back(std::move(entry));
    }

    std::lock_guard lock(m_mutex);
    for (auto it = m_cache.begin(); it != m_cache.end();)
        it = it->second.expires <= Clock::now() ? m_cache.erase(it) : std::next(it);
    m_cache[cacheKey] = {Clock::now() + m_settings.metadataTtl, work};
    return work;
}

void PixivClient::download(const std::string &url, const std::filesystem::path &target,
                           const std::optional<std::string> &cookie)
{
    {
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
        if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0)
            throw std::runtime_error("cannot write " + target.filename().string());
        if (answer.status == 404)
            throw ApiError(404, "IMAGE_NOT_FOUND", "图片不存在");
        if (answer.status == 401 || answer.status == 403)
            throw cookie ? kCookieRefused : kLoginNeeded;
        if (answer.status != 200)
            throw kUnreachable;
        // Only a picture is one: an error page, a compressed body or nothing at all is not.
        if (pictureTypeOfFile(::fileno(file)).empty())
            throw kBadAnswer;
    } catch (...) {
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
        if (file)
            std::filesystem::remove(target, ignored);
        std::rethrow_exception(error);
    }
}

} // namespace velto
