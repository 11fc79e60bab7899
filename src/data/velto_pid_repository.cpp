/*
 * Turns the service's operations into HTTP requests and their JSON answers into model objects.
 * Signing in goes through postToLoginBase() to an address derived from the configured login URL;
 * the other calls go through the shared ApiClient with paths under /api. For most answers data()
 * first opens the envelope, then the model's fromJson() reads the payload inside decodeAnswer(),
 * which logs decoding failures. Errors reach the caller as exceptions from the awaited task.
 */
#include "data/velto_pid_repository.h"

#include "core/config/app_config_service.h"
#include "core/network/api_client.h"
#include "core/network/api_exception.h"
#include "core/network/api_url.h"
#include "core/utils/json_read.h"
#include "domain/models/decode_error.h"

#include <QJsonArray>
#include <algorithm>
#include <QJsonDocument>

namespace {

// Both endpoint builders test for this suffix, so the configured URL may be the service's base or
// the full sign-in address.
const QString kLoginSuffix = QStringLiteral("/auth/login");

// Replaces only the path, so the scheme, host, port and query of the configured URL are kept. An
// empty URL throws before anything is sent.
QUrl withPath(const QString &loginUrl, const std::function<QString(QString)> &rewrite)
{
    if (loginUrl.isEmpty())
        throw ApiException(VeltoPidRepository::kNoLoginUrl);
    QUrl url(loginUrl);
    url.setPath(rewrite(url.path()));
    return url;
}


// Runs a decoder; a failure is logged with its detail (member names and the problem, never values) and
// passed on, so that the user sees only its sentence.
template <typename F> auto decodeAnswer(const char *operation, F decode) -> decltype(decode())
{
    try {
        return decode();
    } catch (const DecodeError &error) {
        // Only DecodeError is caught, and the bare throw below passes on the same exception object
        // with its type intact.
        qWarning("Unexpected answer to %s: %s", operation, qPrintable(error.detail()));
        throw;
    }
}

} // namespace

// The login timeouts apply to the requests of postToLoginBase() alone; calls through the ApiClient
// do not receive them.
VeltoPidRepository::VeltoPidRepository(ApiClient &api, const AppConfigService &config,
                                       HttpTimeouts loginTimeouts)
    : m_api(api)
    , m_config(config)
    , m_loginTimeouts(loginTimeouts)
{}

// A path of "/api" becomes "/api/auth/login", and one that already ends that way is left as it is.
QUrl VeltoPidRepository::loginEndpoint(const QString &loginUrl)
{
    return withPath(loginUrl, [](QString path) {
        if (path.endsWith(kLoginSuffix))
            return path;
        return withoutTrailingSlash(path) + kLoginSuffix;
    });
}

// Cuts the sign-in suffix first, so "/api/auth/login" and "/api" both lead to
// "/api/auth/sso/exchange".
QUrl VeltoPidRepository::exchangeEndpoint(const QString &loginUrl)
{
    return withPath(loginUrl, [](QString path) {
        if (path.endsWith(kLoginSuffix))
            path.chop(kLoginSuffix.size());
        return withoutTrailingSlash(path) + QStringLiteral("/auth/sso/exchange");
    });
}

QJsonObject VeltoPidRepository::data(const QJsonObject &answer)
{
    // Compares with the JSON value true itself: a missing member, the number 1 or the text "true"
    // all count as failure.
    if (answer.value(QLatin1String("success")) == QJsonValue(true)) {
        const QJsonValue payload = answer.value(QLatin1String("data"));
        if (!payload.isObject())
            throw ApiException(QStringLiteral("服务响应缺少数据"));
        return payload.toObject();
    }
    // textForm() lets a message or code that is a number or an object through as text. A missing
    // message gets the general sentence, while a missing code stays without a value.
    throw ApiException(
        json::textForm(answer.value(QLatin1String("message"))).value_or(QStringLiteral("请求失败")),
        json::textForm(answer.value(QLatin1String("error"))));
}

// The arguments are taken by value, here and in the other coroutines, because the caller's objects
// may be gone by the time a suspended coroutine resumes.
QCoro::Task<AuthTokens> VeltoPidRepository::postToLoginBase(QUrl url, QJsonObject body)
{
    // The account system may live on another host: a client of its own, without the user's token and
    // without renewal.
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeouts = m_loginTimeouts;
    // The temporary client lives in the coroutine's frame until this whole expression ends, and so
    // outlasts the wait for the answer.
    const HttpResponse response = co_await HttpClient().send(std::move(request));
    if (!response.isSuccess())
        throw ApiException::fromHttpError(response);

    // An empty body leaves this object empty; data() then refuses it for lack of "success", with
    // its general message.
    QJsonObject answer;
    if (!response.body.trimmed().isEmpty()) {
        const QJsonDocument document = QJsonDocument::fromJson(response.body);
        // A text that does not parse gives a null document, so this test covers broken JSON as
        // well as arrays.
        if (!document.isObject())
            throw ApiException::fromHttpError(response);
        answer = document.object();
    }
    co_return decodeAnswer("a sign-in", [&] { return AuthTokens::fromJson(data(answer)); });
}

QCoro::Task<AuthTokens> VeltoPidRepository::login(QString usernameOrEmail, QString password, bool rememberMe)
{
    // The address is read from the configuration at each sign-in and not stored here.
    const QUrl url = loginEndpoint(m_config.config().loginUrl);
    // Bodies are built before co_await: GCC 12 miscompiles initializer lists inside await expressions.
    QJsonObject body;
    body.insert(QStringLiteral("usernameOrEmail"), usernameOrEmail);
    body.insert(QStringLiteral("password"), password);
    body.insert(QStringLiteral("rememberMe"), rememberMe);
    co_return co_await postToLoginBase(url, std::move(body));
}

QCoro::Task<AuthTokens> VeltoPidRepository::exchangeSsoCode(QString code, QString codeVerifier)
{
    const QUrl url = exchangeEndpoint(m_config.config().loginUrl);
    QJsonObject body;
    body.insert(QStringLiteral("clientId"), QStringLiteral("velto-pid"));
    body.insert(QStringLiteral("code"), code);
    body.insert(QStringLiteral("codeVerifier"), codeVerifier);
    // Fixed to true, whereas login() lets its caller choose.
    body.insert(QStringLiteral("rememberMe"), true);
    co_return co_await postToLoginBase(url, std::move(body));
}

QCoro::Task<AppUser> VeltoPidRepository::me()
{
    // The envelope is opened outside decodeAnswer(), while the check for mainUser is inside it, so
    // that a missing user is logged like any other decoding problem.
    const QJsonObject payload = data(co_await m_api.json(QStringLiteral("/api/auth/me")));
    co_return decodeAnswer("/api/auth/me", [&] {
        const QJsonValue mainUser = payload.value(QLatin1String("mainUser"));
        if (!mainUser.isObject())
            throw DecodeError(QStringLiteral("mainUser"), QStringLiteral("must be an object"));
        return AppUser::fromJson(mainUser.toObject());
    });
}

QCoro::Task<PixivArtwork> VeltoPidRepository::resolve(QString input, CacheMode mode)
{
    QJsonObject body;
    body.insert(QStringLiteral("input"), input);
    body.insert(QStringLiteral("cacheMode"), cacheMode::apiValue(mode));
    // The answer is kept in a local because the lambda below captures it by reference;
    // decodeAnswer() runs that lambda before it returns.
    const QJsonObject answer =
        co_await m_api.json(QStringLiteral("/api/pixiv/resolve"), "POST", std::move(body));
    co_return decodeAnswer("/api/pixiv/resolve", [&] { return PixivArtwork::fromJson(data(answer)); });
}

QCoro::Task<QList<HistoryItem>> VeltoPidRepository::history()
{
    // The envelope is not checked: anything without a "data" list is simply no history.
    const QJsonObject answer = co_await m_api.json(QStringLiteral("/api/pixiv/history"));
    co_return decodeAnswer("/api/pixiv/history", [&] {
        QList<HistoryItem> items;
        // toArray() gives an empty array for a missing member or another type, so the loop then
        // does nothing. Elements that are not objects are skipped.
        for (const QJsonValue &element : answer.value(QLatin1String("data")).toArray()) {
            if (element.isObject())
                items.append(HistoryItem::fromJson(element.toObject()));
        }
        return items;
    });
}

QCoro::Task<PixivAuthorWorks> VeltoPidRepository::authorWorks(QString authorId, qint64 offset, qint64 limit)
{
    const QString path = QStringLiteral("/api/pixiv/users/%1/works?offset=%2&limit=%3")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(authorId)))
                             .arg(offset)
                             .arg(limit);
    // Declared outside the try block because it is decoded after it; only the request itself is
    // covered by the translation of 404.
    QJsonObject answer;
    try {
        answer = co_await m_api.json(path);
    } catch (const ApiException &error) {
        // A service from before author lists answers its plain "no such address"; an author it does
        // not know comes with a code of its own.
        if (error.statusCode() == 404 && error.code() != QStringLiteral("USER_NOT_FOUND"))
            throw ApiException(kNoAuthorWorks, error.code(), 404);
        // Other failures, including a 404 with USER_NOT_FOUND, go on unchanged.
        throw;
    }
    PixivAuthorWorks slice =
        decodeAnswer("/api/pixiv/users/works", [&] { return PixivAuthorWorks::fromJson(data(answer)); });
    // Works Pixiv hides are left out of a slice: the next one starts after all that were asked for.
    slice.nextOffset = std::max(slice.nextOffset, offset + limit);
    // With offset 60 and limit 30 the next offset is at least 90, even if the answer reports 85; a
    // larger reported value is kept.
    co_return slice;
}

QCoro::Task<PixivCookieStatus> VeltoPidRepository::cookieStatus()
{
    const QJsonObject answer = co_await m_api.json(QStringLiteral("/api/pixiv/cookie"));
    co_return decodeAnswer("/api/pixiv/cookie", [&] { return PixivCookieStatus::fromJson(data(answer)); });
}

QCoro::Task<PixivCookieStatus> VeltoPidRepository::saveCookie(QString cookie)
{
    QJsonObject body;
    body.insert(QStringLiteral("cookie"), cookie);
    // The answer to the PUT carries the new status, so the caller needs no cookieStatus() call
    // afterwards.
    const QJsonObject answer =
        co_await m_api.json(QStringLiteral("/api/pixiv/cookie"), "PUT", std::move(body));
    co_return decodeAnswer("/api/pixiv/cookie", [&] { return PixivCookieStatus::fromJson(data(answer)); });
}

// Judges the result by the HTTP status alone. The body is not parsed, so an envelope that reports
// failure under a success status is not noticed.
QCoro::Task<> VeltoPidRepository::sendIgnoringAnswer(QByteArray method, QString path,
                                                     std::optional<QJsonObject> body)
{
    ApiRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.json = std::move(body);
    const HttpResponse response = co_await m_api.send(std::move(request));
    if (!response.isSuccess())
        throw ApiException::fromHttpError(response);
}

QCoro::Task<> VeltoPidRepository::deleteCookie()
{
    co_await sendIgnoringAnswer("DELETE", QStringLiteral("/api/pixiv/cookie"));
}

QCoro::Task<AdConfig> VeltoPidRepository::adConfig()
{
    const QJsonObject answer = co_await m_api.json(QStringLiteral("/api/config/ad"));
    co_return decodeAnswer("/api/config/ad", [&] { return AdConfig::fromJson(data(answer)); });
}

QCoro::Task<> VeltoPidRepository::logout(std::optional<QString> refreshToken)
{
    QJsonObject body;
    // Without a token the member is sent as an explicit null and not left out, so the body has the
    // same shape either way.
    body.insert(QStringLiteral("refreshToken"),
                refreshToken ? QJsonValue(*refreshToken) : QJsonValue(QJsonValue::Null));
    co_await sendIgnoringAnswer("POST", QStringLiteral("/api/auth/logout"), std::move(body));
}
