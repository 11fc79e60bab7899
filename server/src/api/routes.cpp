#include "api/routes.h"

#include "auth/crypto.h"
#include "common/json_limits.h"
#include "common/time_format.h"
#include "http/http_support.h"
#include "pixiv/animation.h"
#include "pixiv/artwork_input.h"
#include "pixiv/picture_type.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto {

namespace {

using json = nlohmann::json;
using http::Request;
using http::Response;

constexpr const char *kCallbackUri = "veltopid://auth/callback";
constexpr std::size_t kMaxIdentifier = 254;
constexpr std::size_t kMaxPassword = 1024;
constexpr std::size_t kMaxInput = 2048;
constexpr std::size_t kStreamChunk = 1024 * 1024;

const ApiError kNotSignedIn(401, "UNAUTHORIZED", "请先登录");
const ApiError kTokenExpired(401, "TOKEN_EXPIRED", "登录已过期，请重新登录");
const ApiError kTokenInvalid(401, "TOKEN_INVALID", "登录状态无效，请重新登录");
const ApiError kAuthorNotFound(404, "USER_NOT_FOUND", "作者不存在或没有作品");
const ApiError kBadAnimation(502, "PIXIV_BAD_ANIMATION", "Pixiv 返回的动图无法读取，请稍后再试");
constexpr std::size_t kMaxAuthorLimit = 96;
constexpr std::size_t kDefaultAuthorLimit = 48;
// Past the most works an author's list holds: any larger offset is a mistake.
constexpr std::size_t kMaxAuthorOffset = 1'000'000;

// The path of the public address, e.g. "/veltopid" behind a proxy; the addresses we hand out must
// carry it, since clients resolve them against the host alone.
std::string pathPrefix(const std::string &publicUrl)
{
    const auto scheme = publicUrl.find("://");
    const auto slash = publicUrl.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? std::string() : publicUrl.substr(slash);
}

// Runs a handler and turns whatever it throws into the failure envelope.
template <typename Handler> http::Handler guarded(Handler handler)
{
    return [handler](const Request &req, Response &res) {
        try {
            handler(req, res);
        } catch (const ApiError &error) {
            http::sendError(res, error);
        } catch (const DatabaseUnavailable &error) {
            // Lost or overloaded: answered as such until the database is back.
            std::cerr << "database unavailable in " << http::logSafe(req.method) << ' ' << http::logSafe(req.path)
                      << ": " << error.what() << '\n';
            http::sendError(res, ApiError(503, "DATABASE_UNAVAILABLE", "服务暂时不可用，请稍后再试", 2));
        } catch (const std::exception &error) {
            std::cerr << "error in " << http::logSafe(req.method) << ' ' << http::logSafe(req.path) << ": "
                      << error.what() << '\n';
            http::sendError(res, ApiError(500, "INTERNAL_ERROR", "服务器内部错误，请稍后重试"));
        }
    };
}

class Routes : public std::enable_shared_from_this<Routes> {
public:
    explicit Routes(RouteContext &context)
        : m_context(context)
        , m_prefix(pathPrefix(context.settings.effectivePublicUrl()))
    {}

    void install(http::Router &router)
    {
        using http::Work;
        // The handlers share ownership of this object, so it lives exactly as long as the router.
        const std::shared_ptr<Routes> self = shared_from_this();
        const auto bind = [self](void (Routes::*method)(const Request &, Response &)) {
            return guarded(
                [self, method](const Request &req, Response &res) { ((*self).*method)(req, res); });
        };

        router.add("GET", "/healthz", bind(&Routes::health), Work::Inline);
        router.add("GET", "/veltopid.txt", bind(&Routes::configuration), Work::Inline);
        // Sign-in lives under the login address, which may be the bare host or carry /api.
        for (const std::string prefix : {"", "/api"}) {
            router.add("POST", prefix + "/auth/login", bind(&Routes::login));
            router.add("POST", prefix + "/auth/sso/exchange", bind(&Routes::exchange));
        }
        router.add("GET", "/auth/sso/authorize", bind(&Routes::authorizePage));
        router.add("POST", "/auth/sso/authorize", bind(&Routes::authorizeForm));
        router.add("POST", "/api/auth/sso/authorize", bind(&Routes::authorizeJson));
        router.add("POST", "/api/auth/refresh", bind(&Routes::refresh));
        router.add("POST", "/api/auth/logout", bind(&Routes::logout));
        router.add("GET", "/api/auth/me", bind(&Routes::me));
        router.add("POST", "/api/pixiv/resolve", bind(&Routes::resolve), Work::Upstream);
        router.add("GET", "/api/pixiv/history", bind(&Routes::history));
        router.add("GET", "/api/pixiv/cookie", bind(&Routes::cookieStatus));
        router.add("PUT", "/api/pixiv/cookie", bind(&Routes::saveCookie));
        router.add("DELETE", "/api/pixiv/cookie", bind(&Routes::deleteCookie));
        router.addPattern("GET", R"(/api/pixiv/images/(\d{1,12})/(\d{1,4})/(original|preview))",
                          bind(&Routes::picture), Work::Upstream,
                          [self](const Request &req, Response &res) { return self->pictureAtHand(req, res); });
        router.addPattern("GET", R"(/api/pixiv/users/(\d{1,12})/works)", bind(&Routes::authorWorks),
                          Work::Upstream);
        router.addPattern("GET", R"(/api/pixiv/covers/(\d{1,12}))", bind(&Routes::cover), Work::Upstream);
        router.add("GET", "/api/config/ad", bind(&Routes::adverts));
        // The advert pictures an operator puts beside the data: one folder, plain names only.
        router.addPattern("GET", R"(/ads/([A-Za-z0-9_][A-Za-z0-9_.-]{0,127}))", bind(&Routes::advertPicture));
    }

private:
    AuthContext signedIn(const Request &req)
    {
        AuthContext context;
        switch (m_context.accounts.authenticate(http::bearerToken(req), context)) {
        case TokenCheck::Valid:
            return context;
        case TokenCheck::Missing:
            throw kNotSignedIn;
        case TokenCheck::Expired:
            throw kTokenExpired;
        case TokenCheck::Invalid:
            break;
        }
        throw kTokenInvalid;
    }

    void health(const Request &, Response &res)
    {
        // Asked for often by monitors and proxies: written as text, the members in dump()'s order.
        http::sendDataText(res, "{\"artworks\":" + std::to_string(m_context.catalogue.size()) + ",\"status\":\"ok\"}");
    }

    void configuration(const Request &, Response &res)
    {
        res.setHeader("Cache-Control", "no-cache");
        res.setContent(configurationDocument(m_context.settings).dump(2) + "\n",
                        "text/plain; charset=utf-8");
    }

    void me(const Request &req, Response &res)
    {
        http::sendData(res, {{"mainUser", signedIn(req).user.toJson()}});
    }

    void cookieStatus(const Request &req, Response &res)
    {
        http::sendData(res, m_context.cookies.status(signedIn(req).user.id).toJson());
    }

    void saveCookie(const Request &req, Response &res)
    {
        const AuthContext auth = signedIn(req);
        const json body = http::jsonBody(req);
        const std::optional<std::string> cookie = http::stringMember(body, "cookie");
        http::sendData(res, m_context.cookies.save(auth.user.id, cookie.value_or("")).toJson());
    }

    void deleteCookie(const Request &req, Response &res)
    {
        m_context.cookies.remove(signedIn(req).user.id);
        http::sendData(res, CookieStatus{}.toJson());
    }

    void adverts(const Request &, Response &res) { http::sendData(res, m_context.ads.current()); }

    // Pictures only, with the type their bytes give; anything else in the folder is not served.
    void advertPicture(const Request &req, Response &res)
    {
        const std::filesystem::path path = m_context.settings.dataDir / "ads" / req.matches[1];
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (fd >= 0)
                ::close(fd);
            throw ApiError(404, "NOT_FOUND", "请求的接口不存在");
        }
        const std::string type = pictureTypeOfFile(fd);
        if (type.empty()) {
            ::close(fd);
            throw ApiError(404, "NOT_FOUND", "请求的接口不存在");
        }
        res.setHeader("Cache-Control", "public, max-age=3600");
        res.setFile(fd, 0, static_cast<std::uint64_t>(info.st_size), type);
    }

    // Password check with the rate limit in front of it; shared by every way of signing in.
    User checkCredentials(const Request &req, const std::string &identifier, const std::string &password)
    {
        const std::string address = http::clientAddress(req, m_context.settings.trustForwardedFor);
        // Counted per account, not per spelling, and reserved before the check so that parallel
        // guesses cannot all pass the limit at once.
        const std::string account = m_context.accounts.signInKey(identifier);
        const std::int64_t waitMs = m_context.limiter.begin(account, address);
        if (waitMs > 0)
            throw ApiError(429, "TOO_MANY_ATTEMPTS", "登录尝试次数过多，请稍后再试", (waitMs + 999) / 1000);
        std::optional<User> user;
        try {
            user = m_context.accounts.verifyCredentials(identifier, password);
        } catch (...) {
            // Not checked after all (the service was too busy): neither a failure nor a success.
            m_context.limiter.cancel(account, address);
            throw;
        }
        m_context.limiter.finish(account, address, user.has_value());
        if (!user)
            throw ApiError(401, "INVALID_CREDENTIALS", "用户名或密码错误");
        return *user;
    }

    void login(const Request &req, Response &res)
    {
        const json body = http::jsonBody(req);
        const std::string identifier =
            http::trim(http::requiredString(body, "usernameOrEmail", "请输入用户名或邮箱", kMaxIdentifier));
        const std::string password = http::requiredString(body, "password", "请输入密码", kMaxPassword);
        const bool remember = body.value("rememberMe", json(false)) == json(true);
        const User user = checkCredentials(req, identifier, password);
        res.setHeader("Cache-Control", "no-store");
        http::sendData(res, m_context.accounts.startSession(user, remember).toJson());
    }

    void refresh(const Request &req, Response &res)
    {
        const json body = http::jsonBody(req);
        const std::optional<std::string> token = http::stringMember(body, "refreshToken");
        if (!token || token->empty())
            throw ApiError(400, "REFRESH_TOKEN_MISSING", "缺少刷新令牌，请重新登录");
        res.setHeader("Cache-Control", "no-store");
        http::sendData(res, m_context.accounts.refresh(*token).toJson());
    }

    void logout(const Request &req, Response &res)
    {
        // Any body is accepted: signing out must work even when the client has lost its tokens.
        json body = parseLimitedJson(req.body);
        std::optional<std::string> refreshToken;
        if (body.is_object()) {
            const auto found = body.find("refreshToken");
            if (found != body.end() && found->is_string())
                refreshToken = found->get<std::string>();
        }
        std::optional<std::string> accessToken;
        if (std::string bearer = http::bearerToken(req); !bearer.empty())
            accessToken = bearer;
        m_context.accounts.logout(refreshToken, accessToken);
        http::sendData(res, json::object());
    }

    struct AuthorizeRequest {
        std::string clientId;
        std::string state;
        std::string challenge;
    };

    // The checks of a quick-login request that come before the credentials.
    static AuthorizeRequest
    authorizeRequest(const std::function<std::optional<std::string>(const char *)> &get)
    {
        AuthorizeRequest request;
        request.clientId = get("clientId").value_or("");
        if (request.clientId != kQuickLoginClientId)
            throw ApiError(403, "CLIENT_NOT_ALLOWED", "客户端未获授权");
        if (const auto redirect = get("redirectUri"); !redirect || *redirect != kCallbackUri)
            throw ApiError(400, "INVALID_REDIRECT_URI", "回调地址不被允许");
        request.state = get("state").value_or("");
        if (request.state.empty() || request.state.size() > 512)
            throw ApiError(422, "INVALID_STATE", "缺少或无效的 state 参数");
        if (get("codeChallengeMethod").value_or("") != "S256")
            throw ApiError(422, "UNSUPPORTED_CHALLENGE_METHOD", "快速登录只支持 S256 校验方式");
        request.challenge = get("codeChallenge").value_or("");
        const bool base64Url =
            std::all_of(request.challenge.begin(), request.challenge.end(),
                        [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
        if (request.challenge.size() != 43 || !base64Url)
            throw ApiError(422, "INVALID_CHALLENGE", "codeChallenge 格式不正确");
        return request;
    }

    static std::string callbackLink(const std::string &code, const std::string &state)
    {
        return std::string(kCallbackUri) + "?code=" + http::urlEncode(code) +
               "&state=" + http::urlEncode(state);
    }

    void authorizeJson(const Request &req, Response &res)
    {
        const json body = http::jsonBody(req);
        const AuthorizeRequest request =
            authorizeRequest([&body](const char *key) { return http::stringMember(body, key); });
        const std::string identifier =
            http::trim(http::requiredString(body, "usernameOrEmail", "请输入用户名或邮箱", kMaxIdentifier));
        const std::string password = http::requiredString(body, "password", "请输入密码", kMaxPassword);
        const User user = checkCredentials(req, identifier, password);
        const std::string code = m_context.accounts.issueCode(user, request.clientId, request.challenge);
        res.setHeader("Cache-Control", "no-store");
        http::sendData(res, {{"code", code},
                             {"state", request.state},
                             {"redirectUrl", callbackLink(code, request.state)},
                             {"expiresIn", m_context.settings.ssoCodeTtl.count() / 1000}});
    }

    static std::optional<std::string> param(const Request &req, const char *key)
    {
        if (!req.hasParam(key))
            return std::nullopt;
        return req.param(key);
    }

    void sendPage(Response &res, int status, const std::string &title, const std::string &body)
    {
        res.status = status;
        res.setHeader("Cache-Control", "no-store");
        res.setHeader("Content-Security-Policy",
                       "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
        res.setHeader("X-Frame-Options", "DENY");
        // The page's address carries the quick-login state: no other site gets to see it.
        res.setHeader("Referrer-Policy", "no-referrer");
        res.setContent(
            "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
                http::htmlEscape(title) +
                "</title><style>body{font-family:sans-serif;background:#111;color:#eee;"
                "max-width:360px;margin:10vh auto;padding:0 16px}input,button{width:100%;font-size:16px;"
                "box-sizing:border-box;padding:10px;margin:6px 0;border-radius:8px;border:1px solid #444;"
                "background:#1c1c1c;color:#eee}button,.button{background:#3b82f6;border:0}"
                "label{display:block;margin-top:10px;font-size:14px;color:#bbb}"
                ".button{display:block;text-align:center;padding:10px;border-radius:8px;color:#fff;"
                "text-decoration:none;margin:12px 0}"
                ".error{color:#f87171}a{color:#93c5fd}</style></head><body>" +
                body + "</body></html>",
            "text/html; charset=utf-8");
    }

    void sendAuthorizeForm(Response &res, int status, const AuthorizeRequest &request,
                           const std::string &error, const std::string &identifier)
    {
        std::string body = "<h1>登录 VeltoPID</h1><p>VeltoPID 桌面端请求使用你的账号登录。</p>";
        if (!error.empty())
            body += "<p class=\"error\">" + http::htmlEscape(error) + "</p>";
        const auto hidden = [](const char *name, const std::string &value) {
            return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" +
                   http::htmlEscape(value) + "\">";
        };
        body += "<form method=\"post\" action=\"" + http::htmlEscape(m_prefix) + "/auth/sso/authorize\">" +
                hidden("clientId", request.clientId) + hidden("redirectUri", kCallbackUri) +
                hidden("state", request.state) + hidden("codeChallenge", request.challenge) +
                hidden("codeChallengeMethod", "S256") +
                "<label for=\"identifier\">用户名或邮箱</label>"
                "<input id=\"identifier\" name=\"usernameOrEmail\" placeholder=\"用户名或邮箱\" "
                "autocomplete=\"username\" required value=\"" +
                http::htmlEscape(identifier) +
                "\"><label for=\"password\">密码</label>"
                "<input id=\"password\" name=\"password\" type=\"password\" placeholder=\"密码\" "
                "autocomplete=\"current-password\" required><button type=\"submit\">授权登录</button></form>";
        sendPage(res, status, "登录 VeltoPID", body);
    }

    void authorizePage(const Request &req, Response &res)
    {
        try {
            const AuthorizeRequest request =
                authorizeRequest([&req](const char *key) { return param(req, key); });
            sendAuthorizeForm(res, 200, request, "", "");
        } catch (const ApiError &error) {
            sendPage(res, error.status(), "无法登录",
                     "<h1>无法登录</h1><p class=\"error\">" + http::htmlEscape(error.what()) + "</p>");
        }
    }

    // Whether a form post comes from a page of this service. Browsers say where a post comes from
    // (Sec-Fetch-Site, Origin); a post made by another site is refused, so that no page elsewhere can
    // sign a visitor in on the application's behalf.
    bool postedFromHere(const Request &req) const
    {
        const std::string site = req.header("Sec-Fetch-Site");
        if (!site.empty() && site != "same-origin" && site != "none")
            return false;
        // The page's no-referrer policy makes browsers send "Origin: null" with its own form; the
        // browser's word that the post comes from the same origin settles it.
        if (site == "same-origin")
            return true;
        if (req.headerCount("Origin") == 0)
            return true;
        const std::string origin = req.header("Origin");
        const auto scheme = origin.find("://");
        if (scheme == std::string::npos)
            return false; // "null" and the like: an opaque origin
        const std::string host = origin.substr(scheme + 3);
        if (host == req.header("Host"))
            return true;
        const std::string publicUrl = m_context.settings.effectivePublicUrl();
        const auto publicScheme = publicUrl.find("://");
        const std::string publicHost =
            publicScheme == std::string::npos ? std::string()
                                              : publicUrl.substr(publicScheme + 3, publicUrl.find('/', publicScheme + 3) -
                                                                                       (publicScheme + 3));
        return host == publicHost;
    }

    void authorizeForm(const Request &req, Response &res)
    {
        if (!postedFromHere(req)) {
            sendPage(res, 403, "无法登录", "<h1>无法登录</h1><p class=\"error\">请求来源不被允许</p>");
            return;
        }
        AuthorizeRequest request;
        try {
            request = authorizeRequest([&req](const char *key) { return param(req, key); });
        } catch (const ApiError &error) {
            sendPage(res, error.status(), "无法登录",
                     "<h1>无法登录</h1><p class=\"error\">" + http::htmlEscape(error.what()) + "</p>");
            return;
        }
        const std::string identifier = http::trim(param(req, "usernameOrEmail").value_or(""));
        const std::string password = param(req, "password").value_or("");
        if (identifier.empty() || password.empty() || identifier.size() > kMaxIdentifier ||
            password.size() > kMaxPassword) {
            sendAuthorizeForm(res, 422, request, "请输入用户名或邮箱和密码", identifier);
            return;
        }
        try {
            const User user = checkCredentials(req, identifier, password);
            const std::string link = callbackLink(
                m_context.accounts.issueCode(user, request.clientId, request.challenge), request.state);
            // The tab shows that the sign-in is done and hands the link to the application at once;
            // the button is there for browsers that ask first or were told no.
            sendPage(res, 200, "登录成功",
                     "<h1>登录成功，返回 VeltoPID</h1><p>VeltoPID 应已自动打开。若没有，请点击下面的按钮。</p>"
                     "<a class=\"button\" id=\"open\" href=\"" +
                         http::htmlEscape(link) + "\">打开 VeltoPID</a>");
            res.setHeader("Refresh", "0; url=" + link);
        } catch (const ApiError &error) {
            if (error.retryAfterSeconds() > 0)
                res.setHeader("Retry-After", std::to_string(error.retryAfterSeconds()));
            sendAuthorizeForm(res, error.status(), request, error.what(), identifier);
        }
    }

    void exchange(const Request &req, Response &res)
    {
        const json body = http::jsonBody(req);
        const std::string clientId = http::stringMember(body, "clientId").value_or("");
        if (clientId != kQuickLoginClientId)
            throw ApiError(403, "CLIENT_NOT_ALLOWED", "客户端未获授权");
        const std::string code = http::requiredString(body, "code", "缺少授权码", 256);
        const std::string verifier = http::requiredString(body, "codeVerifier", "缺少校验码", 256);
        const bool remember = body.value("rememberMe", json(false)) == json(true);
        res.setHeader("Cache-Control", "no-store");
        http::sendData(res, m_context.accounts.exchangeCode(code, clientId, verifier, remember).toJson());
    }

    std::string imagePath(const std::string &id, int page, const char *kind) const
    {
        return m_prefix + "/api/pixiv/images/" + id + "/" + std::to_string(page) + "/" + kind;
    }

    // The artwork record as JSON text. A work may have hundreds of pages: they are written straight
    // into the text, between the members before "pages" and those after it in dump()'s order.
    // `keptNow`: the work's originals are known to be kept (its mode was just recorded as
    // "temporary" or "keep"), so the database need not be asked again.
    std::string artworkJson(const CatalogueWork &work, CacheMode mode, bool keptNow)
    {
        const json before = {{"author", {{"id", work.authorId}, {"name", work.authorName}}},
                             {"cacheMode", cacheModeName(mode)},
                             {"createDate", work.createDate},
                             {"description", work.description}};
        json after = {{"pixivId", work.id},
                      {"sourceUrl", "https://www.pixiv.net/artworks/" + work.id},
                      {"tags", Catalogue::tagsJson(work.tags)},
                      {"title", work.title},
                      {"uploadDate", work.uploadDate.empty() ? work.createDate : work.uploadDate}};
        if (!work.type.empty())
            after["type"] = work.type;
        const std::string head = before.dump();
        const std::string tail = after.dump();

        const std::vector<bool> kept = m_context.originals.keptPages(work, keptNow);
        std::string text;
        text.reserve(head.size() + tail.size() + work.pages.size() * (160 + 2 * m_prefix.size()));
        text.append(head, 0, head.size() - 1);
        text += ",\"pages\":[";
        for (std::size_t i = 0; i < work.pages.size(); ++i) {
            const CataloguePage &page = work.pages[i];
            if (i > 0)
                text += ',';
            text += kept[i] ? "{\"cached\":true,\"downloadUrl\":" : "{\"cached\":false,\"downloadUrl\":";
            http::appendJsonString(text, imagePath(work.id, page.index, "original"));
            text += ",\"height\":" + std::to_string(page.height);
            text += ",\"pageIndex\":" + std::to_string(page.index);
            text += ",\"previewUrl\":";
            http::appendJsonString(text, imagePath(work.id, page.index, "preview"));
            text += ",\"width\":" + std::to_string(page.width) + '}';
        }
        text += "],";
        text.append(tail, 1);
        return text;
    }

    // A work from the sources the service is set up for: the catalogue first, then Pixiv with the
    // user's bound cookie. Null when neither has it and Pixiv is not asked.
    std::shared_ptr<const CatalogueWork> findWork(const std::string &id, std::int64_t userId)
    {
        if (m_context.settings.sourceCatalogue) {
            if (const CatalogueWork *work = m_context.catalogue.find(id))
                return std::shared_ptr<const CatalogueWork>(std::shared_ptr<void>(), work);
        }
        if (!m_context.pixiv)
            return nullptr;
        return m_context.pixiv->work(id, m_context.cookies.reveal(userId));
    }

    void resolve(const Request &req, Response &res)
    {
        const AuthContext auth = signedIn(req);
        const json body = http::jsonBody(req);
        const std::string input = http::requiredString(body, "input", "请输入作品 ID 或链接", kMaxInput);
        const std::optional<std::string> modeText = http::stringMember(body, "cacheMode");
        const std::optional<CacheMode> mode = parseCacheMode(modeText.value_or("temporary"));
        if (!mode)
            throw ApiError(422, "INVALID_CACHE_MODE", "缓存模式无效");
        const std::optional<std::string> id = artworkIdFromInput(input);
        if (!id)
            throw ApiError(422, "INVALID_INPUT", "无法识别的作品 ID 或链接");
        const std::shared_ptr<const CatalogueWork> work = findWork(*id, auth.user.id);
        if (!work)
            throw ApiError(404, "ARTWORK_NOT_FOUND", "作品不存在或已被删除");
        // What to keep and the history are worth having, not worth failing the answer for (a full
        // disk refuses them both).
        bool keptNow = false;
        try {
            m_context.originals.applyMode(work->id, *mode);
            keptNow = *mode != CacheMode::None;
        } catch (const std::exception &error) {
            std::cerr << "cannot record the cache mode of " << work->id << ": " << error.what() << '\n';
        }
        try {
            m_context.history.record(auth.user.id, work->id, work->title, work->authorName);
        } catch (const std::exception &error) {
            std::cerr << "cannot record the history of a resolve: " << error.what() << '\n';
        }
        http::sendDataText(res, artworkJson(*work, *mode, keptNow));
    }

    // A whole number from the query within [min, max], `fallback` when absent.
    static std::size_t countParam(const Request &req, const char *key, std::size_t fallback, std::size_t min,
                                  std::size_t max, const char *message)
    {
        if (!req.hasParam(key))
            return fallback;
        const std::string text = req.param(key);
        if (text.empty() || text.size() > 9 ||
            !std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
            throw ApiError(422, "INVALID_INPUT", message);
        const std::size_t value = std::stoul(text);
        if (value < min || value > max)
            throw ApiError(422, "INVALID_INPUT", message);
        return value;
    }

    std::string coverPath(const std::string &id) const { return m_prefix + "/api/pixiv/covers/" + id; }

    // An author's works, newest first: from the catalogue when it has the author, otherwise from
    // Pixiv, as findWork() asks them.
    void authorWorks(const Request &req, Response &res)
    {
        const AuthContext auth = signedIn(req);
        const std::string authorId = req.matches[1];
        const std::size_t offset =
            countParam(req, "offset", 0, 0, kMaxAuthorOffset, "offset 必须是不小于 0 的整数");
        const std::size_t limit = countParam(req, "limit", kDefaultAuthorLimit, 1, kMaxAuthorLimit,
                                             "limit 必须是 1 到 96 之间的整数");
        AuthorWorks author;
        std::vector<const CatalogueWork *> catalogued;
        if (m_context.settings.sourceCatalogue)
            catalogued = m_context.catalogue.byAuthor(authorId);
        if (!catalogued.empty()) {
            author.id = authorId;
            author.name = catalogued.front()->authorName;
            author.total = catalogued.size();
            for (std::size_t i = offset; i < catalogued.size() && i < offset + limit; ++i) {
                const CatalogueWork &work = *catalogued[i];
                author.works.push_back({work.id, work.title, work.type.empty() ? "illust" : work.type,
                                        static_cast<int>(work.pages.size())});
            }
        } else if (m_context.pixiv) {
            author =
                m_context.pixiv->authorWorks(authorId, offset, limit, m_context.cookies.reveal(auth.user.id));
        } else {
            throw kAuthorNotFound;
        }
        json works = json::array();
        for (const AuthorWork &work : author.works)
            works.push_back({{"pixivId", work.id},
                             {"title", work.title},
                             {"pageCount", work.pageCount},
                             {"type", work.type},
                             {"coverUrl", coverPath(work.id)}});
        http::sendData(res, {{"author", {{"id", author.id}, {"name", author.name}}},
                             {"total", author.total},
                             {"offset", offset},
                             {"works", works}});
    }

    // A work's cover: the first page's preview, or for a work an author's list showed from Pixiv,
    // the thumbnail that list gave.
    void cover(const Request &req, Response &res)
    {
        const AuthContext auth = signedIn(req);
        const std::string id = req.matches[1];
        std::optional<PictureFile> thumbnail;
        if (m_context.pixiv && !(m_context.settings.sourceCatalogue && m_context.catalogue.find(id)))
            thumbnail = m_context.pixiv->cover(id, m_context.cookies.reveal(auth.user.id));
        std::shared_ptr<const CatalogueWork> work;
        if (!thumbnail) {
            try {
                work = findWork(id, auth.user.id);
            } catch (const ApiError &error) {
                if (error.status() != 404)
                    throw;
            }
            if (!work || work->pages.empty())
                throw ApiError(404, "IMAGE_NOT_FOUND", "图片不存在");
        }
        const PictureFile &file = thumbnail ? *thumbnail : work->pages.front().preview;
        if (notModified(req, res, file))
            return;
        std::filesystem::path opened;
        if (work && !work->upstream) {
            const int fd = openCatalogue(*work, work->pages.front(), file, false, opened);
            return sendFile(req, res, fd, file, file.contentType);
        }
        std::string type;
        const int fd = fetchUpstream(upstreamUrlOf(file), auth.user.id, type);
        sendFile(req, res, fd, file, type);
    }

    void history(const Request &req, Response &res)
    {
        const AuthContext auth = signedIn(req);
        json items = json::array();
        for (const HistoryEntry &entry : m_context.history.recent(auth.user.id)) {
            json item = {{"pixivId", entry.pixivId}, {"lastUsedAt", isoUtc(entry.lastUsedAtMs)}};
            if (const CatalogueWork *work = m_context.catalogue.find(entry.pixivId)) {
                item["title"] = work->title;
                item["authorName"] = work->authorName;
            } else if (!entry.title.empty()) {
                item["title"] = entry.title;
                item["authorName"] = entry.authorName;
            }
            items.push_back(item);
        }
        http::sendData(res, items);
    }

    void picture(const Request &req, Response &res)
    {
        const AuthContext auth = signedIn(req);
        const std::string id = req.matches[1];
        const std::size_t index = std::stoul(req.matches[2]);
        std::shared_ptr<const CatalogueWork> work;
        try {
            work = findWork(id, auth.user.id);
        } catch (const ApiError &error) {
            if (error.status() != 404)
                throw;
        }
        if (!work || index >= work->pages.size())
            throw ApiError(404, "IMAGE_NOT_FOUND", "图片不存在");
        const CataloguePage &page = work->pages[index];
        const bool original = req.matches[3] == "original";
        const PictureFile &file = original ? page.original : page.preview;

        if (notModified(req, res, file))
            return;
        std::filesystem::path opened;
        if (!work->upstream) {
            const int fd = openCatalogue(*work, page, file, original, opened);
            if (handOff(res, fd, opened, file.contentType))
                return;
            return sendFile(req, res, fd, file, file.contentType);
        }
        // Served as what its bytes say it is: the address's file name is only Pixiv's word.
        std::string type;
        const int fd = openUpstream(*work, page, file, original, auth.user.id, type, opened);
        if (handOff(res, fd, opened, type))
            return;
        sendFile(req, res, fd, file, type);
    }

    // Behind nginx with "originalsRedirectPrefix" set, a kept original is left to the proxy to
    // send from the shared folder (X-Accel-Redirect), which it does as it sends its own files; the
    // answer here carries only the headers. False for any other file.
    bool handOff(Response &res, int fd, const std::filesystem::path &opened, const std::string &contentType)
    {
        const std::string &prefix = m_context.settings.originalsRedirectPrefix;
        if (prefix.empty() || opened.empty())
            return false;
        const std::filesystem::path relative = opened.lexically_relative(m_context.settings.effectiveOriginalsDir());
        if (relative.empty() || relative.begin()->string() == ".." || relative.begin()->string().front() == '.')
            return false;
        std::string target = prefix;
        for (const unsigned char c : relative.generic_string()) {
            if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-') {
                target += static_cast<char>(c);
            } else {
                static const char *hex = "0123456789ABCDEF";
                target += '%';
                target += hex[c >> 4];
                target += hex[c & 15];
            }
        }
        ::close(fd);
        res.setHeader("X-Accel-Redirect", target);
        res.setContent(std::string(), contentType);
        return true;
    }

    // Pictures under one address never change, so the client may keep them as long as it likes;
    // true when it has this one already (a 304 answer).
    static bool notModified(const Request &req, Response &res, const PictureFile &file)
    {
        res.setHeader("Cache-Control", "private, max-age=31536000, immutable");
        res.setHeader("ETag", file.etag);
        const std::string ifNoneMatch = req.header("If-None-Match");
        if (ifNoneMatch.empty() || (ifNoneMatch != "*" && ifNoneMatch.find(file.etag) == std::string::npos))
            return false;
        res.status = 304;
        return true;
    }

    // A picture of the demo catalogue, or an original kept of one, for a token checked a moment ago:
    // answered on the connection's thread without a trip to a worker. Whatever needs the database or
    // the upstream (an unknown token, a work from Pixiv, an original not copied yet) is left to
    // picture().
    bool pictureAtHand(const Request &req, Response &res)
    {
        AuthContext auth;
        if (!m_context.settings.sourceCatalogue ||
            !m_context.accounts.authenticateFromMemory(http::bearerToken(req), auth))
            return false;
        const CatalogueWork *work = m_context.catalogue.find(req.matches[1]);
        const std::size_t index = std::stoul(req.matches[2]);
        if (!work || work->upstream || index >= work->pages.size())
            return false;
        const CataloguePage &page = work->pages[index];
        const bool original = req.matches[3] == "original";
        const PictureFile &file = original ? page.original : page.preview;
        const std::filesystem::path path = original ? m_context.originals.keptPath(*work, page)
                                                    : m_context.catalogue.dir() / file.file;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        if (notModified(req, res, file)) {
            ::close(fd);
            return true;
        }
        if (original && handOff(res, fd, path, file.contentType))
            return true;
        sendFile(req, res, fd, file, file.contentType);
        return true;
    }

    // `kept`: the kept copy's path when that is what was opened.
    int openCatalogue(const CatalogueWork &work, const CataloguePage &page, const PictureFile &file,
                      bool original, std::filesystem::path &kept)
    {
        const std::filesystem::path source = m_context.catalogue.dir() / file.file;
        std::filesystem::path path = original ? m_context.originals.originalFor(work, page) : source;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && path != source)
            kept = path;
        if (fd < 0 && path != source) // a kept copy swept away a moment ago
            fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("cannot open picture " + file.file + ": " + std::strerror(errno));
        return fd;
    }

    // A kept copy when there is one; otherwise fetched whole into a file of its own first, so that
    // a failed or stalled transfer reaches the client as an error and never as half a picture.
    // The file is kept when the work's cache mode says so, and otherwise unlinked while we send it.
    int openUpstream(const CatalogueWork &work, const CataloguePage &page, const PictureFile &file,
                     bool original, std::int64_t userId, std::string &type, std::filesystem::path &keptOpened)
    {
        if (original) {
            const std::filesystem::path kept = m_context.originals.keptPath(work, page);
            const int fd = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                type = pictureTypeOfFile(fd);
                if (!type.empty()) {
                    keptOpened = kept;
                    return fd;
                }
                // Kept before pictures were checked: fetched anew in its place.
                ::close(fd);
                std::cerr << "dropping kept original " << kept.filename().string() << ": not a picture\n";
                std::error_code ignored;
                std::filesystem::remove(kept, ignored);
            }
        }
        if (!original)
            return fetchUpstream(upstreamUrlOf(file), userId, type);
        const std::filesystem::path incoming = incomingDir(m_context.settings);
        std::filesystem::create_directories(incoming);
        const std::filesystem::path fetched = incoming / crypto::hex(crypto::randomBytes(12));
        if (work.frames.empty())
            m_context.pixiv->download(upstreamUrlOf(file), fetched, m_context.cookies.reveal(userId));
        else
            buildAnimation(work, file, userId, fetched);
        std::filesystem::path path = fetched;
        if (m_context.originals.adopt(work, page, fetched)) {
            path = m_context.originals.keptPath(work, page);
            keptOpened = path;
        }
        return openFetched(path, fetched, type);
    }

    // A picture fetched for one answer only (a preview, a cover): opened and unlinked at once.
    int fetchUpstream(const std::string &url, std::int64_t userId, std::string &type)
    {
        const std::filesystem::path incoming = incomingDir(m_context.settings);
        std::filesystem::create_directories(incoming);
        const std::filesystem::path fetched = incoming / crypto::hex(crypto::randomBytes(12));
        m_context.pixiv->download(url, fetched, m_context.cookies.reveal(userId));
        return openFetched(fetched, fetched, type);
    }

    // Opens `path`, then removes `fetched` if it is still there (it was not kept).
    static int openFetched(const std::filesystem::path &path, const std::filesystem::path &fetched,
                           std::string &type)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::error_code ignored;
        std::filesystem::remove(fetched, ignored);
        if (fd < 0)
            throw std::runtime_error("cannot open a fetched picture: " + std::string(std::strerror(errno)));
        type = pictureTypeOfFile(fd);
        if (type.empty()) { // the download checked it; only a change under our feet gets here
            ::close(fd);
            throw std::runtime_error("a fetched picture is not one");
        }
        return fd;
    }

    // The original of an animated work: its zip of frames fetched beside `target`, then encoded
    // into `target` as one animated WebP. The zip goes away whatever happens.
    void buildAnimation(const CatalogueWork &work, const PictureFile &file, std::int64_t userId,
                        const std::filesystem::path &target)
    {
        std::filesystem::path archive = target;
        archive += ".zip";
        struct Remove {
            const std::filesystem::path &path;
            ~Remove()
            {
                std::error_code ignored;
                std::filesystem::remove(path, ignored);
            }
        } removeArchive{archive};
        m_context.pixiv->download(upstreamUrlOf(file), archive, m_context.cookies.reveal(userId),
                                  PixivClient::Expect::Archive);
        const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            if (fd >= 0)
                ::close(fd);
            throw std::runtime_error("cannot open a fetched archive: " + std::string(std::strerror(errno)));
        }
        // Mapped rather than read: the archive may be as large as the largest picture allowed.
        const std::size_t size = static_cast<std::size_t>(info.st_size);
        void *mapped = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
        ::close(fd);
        if (mapped == MAP_FAILED)
            throw kBadAnimation;
        AnimationOptions options;
        options.lossless = m_context.settings.upstream.ugoiraLossless;
        options.zip.maxArchiveBytes = m_context.settings.upstream.maxPictureBytes;
        std::string webp;
        try {
            webp = animatedWebpFromZip(std::string_view(static_cast<const char *>(mapped), size), work.frames,
                                       options);
        } catch (const ZipError &error) {
            ::munmap(mapped, size);
            std::cerr << "refusing the frames of animated work " << work.id << ": " << error.what() << '\n';
            throw kBadAnimation;
        } catch (const AnimationError &error) {
            ::munmap(mapped, size);
            std::cerr << "refusing the frames of animated work " << work.id << ": " << error.what() << '\n';
            throw kBadAnimation;
        } catch (...) {
            ::munmap(mapped, size);
            throw;
        }
        ::munmap(mapped, size);
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0)
            throw std::runtime_error("cannot create " + target.filename().string() + ": " +
                                     std::strerror(errno));
        std::size_t written = 0;
        while (written < webp.size()) {
            const ssize_t n = ::write(out, webp.data() + written, webp.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
        const bool ok = written == webp.size() && ::fsync(out) == 0;
        ::close(out);
        if (!ok) {
            std::error_code ignored;
            std::filesystem::remove(target, ignored);
            throw std::runtime_error("cannot write " + target.filename().string());
        }
    }

    void sendFile(const Request &req, Response &res, int fd, const PictureFile &file,
                  const std::string &contentType)
    {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot read picture " + file.file + ": " + std::strerror(errno));
        }
        const auto size = static_cast<std::uint64_t>(info.st_size);
        // One range at most; a range that cannot be met says what there is.
        res.setHeader("Accept-Ranges", "bytes");
        http::ByteRange range;
        const std::string ifRange = req.header("If-Range");
        if (req.headerCount("Range") == 1 && (ifRange.empty() || ifRange == file.etag))
            range = http::parseByteRange(req.header("Range"), size);
        if (range.kind == http::ByteRange::Kind::Unsatisfiable) {
            ::close(fd);
            res.setHeader("Content-Range", "bytes */" + std::to_string(size));
            throw ApiError(416, "RANGE_NOT_SATISFIABLE", "请求的范围无效");
        }
        std::uint64_t first = 0;
        std::uint64_t length = size;
        if (range.kind == http::ByteRange::Kind::Part) {
            first = range.first;
            length = range.last - range.first + 1;
            res.status = 206;
            res.setHeader("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                std::to_string(range.last) + "/" + std::to_string(size));
        }

        // Sent from the open file, straight to the socket where the connection allows it, so that
        // memory stays flat however large the original.
        res.setFile(fd, first, length, contentType);
    }

    RouteContext &m_context;
    std::string m_prefix;
};

} // namespace

std::filesystem::path incomingDir(const Settings &settings)
{
    if (settings.originalsDir.empty())
        return settings.dataDir / "incoming";
    // Beside the originals, so that a fetched picture is renamed into place on the same file
    // system; a folder of this process's own, since other instances may share the folder.
    static const std::string instance = crypto::hex(crypto::randomBytes(8));
    return settings.originalsDir / ".incoming" / instance;
}

json configurationDocument(const Settings &settings)
{
    // The sign-in page stands in for the main application's quick login on computers without it.
    json document = {{"backendBaseUrl", settings.effectivePublicUrl()},
                     {"loginUrl", settings.effectiveLoginUrl()},
                     {"ssoAuthorizeUrl", settings.effectivePublicUrl() + "/auth/sso/authorize"}};
    const json &update = settings.windowsUpdate;
    if (update.is_object() && update.contains("version") && update.contains("downloadUrl"))
        document["updates"] = {{"windows", update}};
    return document;
}

void installRoutes(http::Router &router, RouteContext &context)
{
    std::make_shared<Routes>(context)->install(router);
}

} // namespace velto
