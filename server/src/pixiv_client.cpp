/*
 * Fetches Pixiv's JSON answers and pictures with libcurl and builds catalogue works from the
 * answers. A work comes from the cache or from two requests; a picture goes straight into a file.
 * Both take the same path: wait for the key's turn, make one transfer, and repeat it after a 429
 * within limits. One mutex guards the turns and the cache and is not held while sleeping or
 * fetching; another guards the count of running downloads. What the client should see is thrown as
 * ApiError, local faults as runtime_error.
 */
#include "pixiv_client.h"

#include "api_error.h"
#include "crypto.h"

#include <cstring>
#include <curl/curl.h>
#include <nlohmann/json.hpp>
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
// upstreamPicture puts this before the address, and the two functions that test for it and cut it
// off must use the same text.
constexpr const char *kUpstreamPrefix = "upstream:";
// 8 MiB, for answers collected in memory; bytes that go to a file are not held to it.
constexpr std::size_t kMaxAnswerBytes = 8 << 20;

const ApiError kNotFound(404, "ARTWORK_NOT_FOUND", "作品不存在或已被删除");
const ApiError kLoginNeeded(403, "PIXIV_LOGIN_REQUIRED",
                            "该作品需要登录 Pixiv 才能查看，请先绑定 Pixiv Cookie");
const ApiError kCookieRefused(403, "PIXIV_COOKIE_INVALID", "Pixiv Cookie 已失效或被拒绝，请重新绑定");
const ApiError kUnreachable(502, "PIXIV_UNREACHABLE", "无法连接 Pixiv，请检查网络或代理后重试");
const ApiError kTimedOut(504, "PIXIV_TIMEOUT", "连接 Pixiv 超时，请稍后再试");
const ApiError kBadAnswer(502, "PIXIV_BAD_RESPONSE", "Pixiv 返回了无法识别的内容，请稍后再试");

// At least one second is reported, also when the upstream named no time and the value is 0.
ApiError rateLimited(std::int64_t retryAfterSeconds)
{
    return ApiError(429, "PIXIV_RATE_LIMITED", "Pixiv 请求过于频繁，请稍后再试",
                    std::max<std::int64_t>(1, retryAfterSeconds));
}

std::once_flag g_curlInit;

// Where onData puts the bytes: into `file` when there is one, otherwise into `body`, which must
// then be set.
struct Transfer {
    std::string *body = nullptr;
    std::FILE *file = nullptr;
    bool overflow = false;
};

// Returning fewer bytes than were given makes libcurl stop with CURLE_WRITE_ERROR. `overflow` lets
// get() tell an answer that is too large from a failed write to the file.
size_t onData(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    if (transfer->file)
        return std::fwrite(data, 1, bytes, transfer->file);
    if (transfer->body->size() + bytes > kMaxAnswerBytes) {
        transfer->overflow = true;
        return 0;
    }
    transfer->body->append(data, bytes);
    return bytes;
}

// Judged by what follows the last dot, in lower case only; jpg, an unknown ending or no dot at all
// gives image/jpeg.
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

// The quoted value is the first 32 hex digits of the address's SHA-256, so it is known before the
// picture is fetched and stays the same for the same address.
PictureFile upstreamPicture(const std::string &url)
{
    return {kUpstreamPrefix + url, contentTypeOf(url),
            "\"" + crypto::hex(crypto::sha256(url)).substr(0, 32) + "\"", 0};
}

// Integers become text, so an ID compares equal whether it came as 123 or "123". A missing key or
// another type gives an empty string.
std::string stringOf(const json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    if (found->is_number_integer())
        return std::to_string(found->get<std::int64_t>());
    return {};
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

// Call only when isUpstreamPicture holds, since the prefix is cut off by length without a look at
// it.
std::string upstreamUrlOf(const PictureFile &file)
{
    return file.file.substr(std::strlen(kUpstreamPrefix));
}

PixivClient::PixivClient(UpstreamSettings settings)
    : m_settings(std::move(settings))
{
    // libcurl's global set-up has to precede the first transfer and runs once, however many
    // clients are made.
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

PixivClient::~PixivClient() = default;

// Reserves a turn under the lock and sleeps after releasing it, so callers with other keys are not
// held up. With an interval of one second, three simultaneous calls on an idle key go after 0, 1
// and 2 seconds.
void PixivClient::pace(const std::string &key)
{
    Clock::time_point slot;
    {
        std::lock_guard lock(m_mutex);
        Clock::time_point &next = m_nextSlot[key];
        slot = std::max(Clock::now(), next);
        next = slot + m_settings.interval;
    }
    std::this_thread::sleep_until(slot);
}

// Makes one transfer, without pacing or retry. An HTTP error is returned as its status for the
// caller to judge; only a failed transfer throws.
PixivClient::Answer PixivClient::get(const std::string &url, const std::optional<std::string> &cookie,
                                     std::FILE *file)
{
    Answer answer;
    Transfer transfer{&answer.body, file};
    CURL *curl = curl_easy_init();
    if (!curl)
        throw std::runtime_error("cannot start an upstream transfer");
    curl_slist *headers = curl_slist_append(nullptr, "Accept: application/json, image/*;q=0.9, */*;q=0.8");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_REFERER, kReferer);
    if (cookie)
        curl_easy_setopt(curl, CURLOPT_COOKIE, cookie->c_str());
    if (!m_settings.proxy.empty())
        curl_easy_setopt(curl, CURLOPT_PROXY, m_settings.proxy.c_str());
    // Keeps libcurl from using signals for time-outs, which do not go well with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back as its 3xx status, which the callers turn into an error, so an answer
    // cannot send the transfer to another host.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_settings.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>((file ? m_settings.pictureTimeout : m_settings.totalTimeout).count()));
    // A picture that stops arriving is given up as soon as the answer time-out passes without data.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl wants whole seconds here: 30000 ms gives 30, but 500 ms would give 0, which turns
    // the check off, hence the minimum of 1.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(m_settings.totalTimeout.count() / 1000)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_off_t retryAfter = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK)
        answer.retryAfterSeconds = retryAfter;
    // Freed before the switch, because its other branches throw.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    switch (result) {
    case CURLE_OK:
        return answer;
    case CURLE_OPERATION_TIMEDOUT:
        throw kTimedOut;
    case CURLE_WRITE_ERROR:
        if (transfer.overflow)
            throw kBadAnswer;
        throw std::runtime_error("cannot write an upstream picture");
    default:
        throw kUnreachable;
    }
}

PixivClient::Answer PixivClient::getPolitely(const std::string &url, const std::optional<std::string> &cookie,
                                             std::FILE *file, const std::filesystem::path &target)
{
    // Requests without a cookie share one key and therefore one pace.
    const std::string key = cookie ? crypto::hex(crypto::sha256(*cookie)) : "anonymous";
    for (int attempt = 0;; ++attempt) {
        pace(key);
        if (file) { // a retry starts the file again
            // The body of a 429 was written to the file too and would otherwise stand before the
            // picture. Flushing first keeps buffered bytes from landing after the truncation.
            std::fflush(file);
            if (::ftruncate(::fileno(file), 0) != 0 || std::fseek(file, 0, SEEK_SET) != 0)
                throw std::runtime_error("cannot restart " + target.filename().string());
        }
        Answer answer = get(url, cookie, file);
        if (answer.status != 429)
            return answer;
        const auto wait = std::chrono::seconds(std::max<std::int64_t>(1, answer.retryAfterSeconds));
        // Attempts count from 0, so the third 429 is final. With the default limit of 10 seconds,
        // a Retry-After of 12 is passed on at once.
        if (attempt >= 2 || wait > m_settings.maxRetryWait)
            throw rateLimited(answer.retryAfterSeconds);
        // Nobody with this cookie asks again before the upstream said we may.
        {
            std::lock_guard lock(m_mutex);
            Clock::time_point &next = m_nextSlot[key];
            // The later time wins, so turns already given out are kept. The wait itself happens in
            // pace() on the next round.
            next = std::max(next, Clock::now() + wait);
        }
    }
}

std::shared_ptr<const CatalogueWork> PixivClient::work(const std::string &id,
                                                       const std::optional<std::string> &cookie)
{
    // The cookie's hash is part of the key, so a work fetched with one user's cookie is not handed
    // to callers with another or none.
    const std::string cacheKey = id + '|' + (cookie ? crypto::hex(crypto::sha256(*cookie)) : "");
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_cache.find(cacheKey);
        if (found != m_cache.end() && found->second.expires > Clock::now())
            return found->second.work;
    }
    // Statuses that speak for themselves are judged before parsing, as their body need not be
    // JSON.
    const auto fetch = [&](const std::string &path) {
        const Answer answer = getPolitely(m_settings.webBase + path, cookie, nullptr);
        if (answer.status == 401 || answer.status == 403)
            throw cookie ? kCookieRefused : kLoginNeeded;
        if (answer.status == 404)
            throw kNotFound;
        // With exceptions off, text that is not JSON gives a discarded value, which the object
        // test below catches.
        const json document = json::parse(answer.body, nullptr, false);
        if (!document.is_object())
            throw answer.status >= 500 ? kUnreachable : kBadAnswer;
        // An error flag in a 200 answer counts as not found, while a 503 counts as unreachable.
        if (document.value("error", false) == true || answer.status != 200)
            throw answer.status >= 500 ? kUnreachable : kNotFound;
        const auto body = document.find("body");
        if (body == document.end())
            throw kBadAnswer;
        return *body;
    };

    const json body = fetch("/ajax/illust/" + id);
    // The answer must be about the work that was asked for, or it would be cached under the wrong
    // ID.
    if (!body.is_object() || stringOf(body, "illustId") != id)
        throw kBadAnswer;
    const json pages = fetch("/ajax/illust/" + id + "/pages");
    if (!pages.is_array() || pages.empty())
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
    work->type = body.value("illustType", 0) == 2   ? "ugoira"
                 : body.value("illustType", 0) == 1 ? "manga"
                                                    : "illust";
    // The list sits in a "tags" member inside "tags". A malformed tag is skipped, whereas a
    // malformed page below refuses the whole work.
    if (const auto tags = body.find("tags"); tags != body.end() && tags->is_object()) {
        for (const json &tag : tags->value("tags", json::array())) {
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
    int index = 0;
    for (const json &page : pages) {
        if (!page.is_object() || !page.contains("urls") || !page["urls"].is_object())
            throw kBadAnswer;
        const json &urls = page["urls"];
        const std::string original = urls.value("original", "");
        // A page without a regular size uses its original as the preview.
        const std::string regular = urls.value("regular", original);
        if (original.empty())
            throw kBadAnswer;
        CataloguePage entry;
        entry.index = index++;
        entry.width = page.value("width", 0);
        entry.height = page.value("height", 0);
        entry.original = upstreamPicture(onImageHost(original, m_settings.imageBase));
        entry.preview = upstreamPicture(onImageHost(regular, m_settings.imageBase));
        work->pages.push_back(std::move(entry));
    }

    // Locked only after both requests are done. Expired works are swept out here, so those nobody
    // asks for again do not stay.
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
        // The place is kept through pacing and retries as well, so waiting downloads count towards
        // the limit.
        m_transferFree.wait(lock, [this] { return m_transfers < m_settings.maxPictureTransfers; });
        ++m_transfers;
    }
    // "x" makes fopen fail if the file exists, so a file that is already there is neither
    // overwritten nor, with `file` null, removed below.
    std::FILE *file = std::fopen(target.c_str(), "wbx");
    std::string failure;
    std::exception_ptr error;
    try {
        if (!file)
            throw std::runtime_error("cannot create " + target.filename().string());
        const Answer answer = getPolitely(url, cookie, file, target);
        // fwrite only fills a buffer, so a full disk may show up no earlier than here; fsync then
        // has the bytes on disk before the call returns.
        if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0)
            throw std::runtime_error("cannot write " + target.filename().string());
        if (answer.status == 404)
            throw ApiError(404, "IMAGE_NOT_FOUND", "图片不存在");
        if (answer.status == 401 || answer.status == 403)
            throw cookie ? kCookieRefused : kLoginNeeded;
        if (answer.status != 200)
            throw kUnreachable;
    } catch (...) {
        // Held back until the file is closed and the place given up, which must happen on success
        // and failure alike.
        error = std::current_exception();
    }
    if (file)
        std::fclose(file);
    {
        std::lock_guard lock(m_transferMutex);
        --m_transfers;
    }
    // One place came free, so waking one waiter is enough.
    m_transferFree.notify_one();
    if (error) {
        std::error_code ignored;
        if (file)
            std::filesystem::remove(target, ignored);
        std::rethrow_exception(error);
    }
}

} // namespace velto
