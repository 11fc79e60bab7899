/*
 * Sends requests to the service and repeats one once after a 401, if the session could be renewed.
 * send calls sendOnce, which builds the HTTP request and reads the access token anew each time, so
 * the repetition carries the token that performRefresh has just saved. Requests that meet a 401
 * while a renewal runs wait on the same RefreshFlight, held in m_pendingRefresh, so one refresh
 * token is not spent by several renewals at once. json sits on top of send and turns failures into
 * ApiException.
 */
#include "core/network/api_client.h"

#include "core/network/api_exception.h"
#include "core/network/api_url.h"
#include "core/storage/session_store.h"
#include "domain/models/decode_error.h"

#include <QCoro/QCoroSignal>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QStandardPaths>
#include <algorithm>

// The renewal in progress, shared by every request that received a 401 meanwhile.
struct ApiClient::RefreshFlight : QObject {
    Q_OBJECT
public:
    // Tells a late caller that finished has already been emitted; waiting for the signal then
    // would never end.
    bool done = false;
    bool result = false;
    std::exception_ptr error;

signals:
    void finished();
};

namespace {

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QJsonObject> objectOf(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

bool hasHeader(const HttpHeaders &headers, const QByteArray &name)
{
    return std::any_of(headers.cbegin(), headers.cend(), [&name](const auto &header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

void setHeader(HttpHeaders &headers, const QByteArray &name, const QByteArray &value)
{
    // Header names are case-insensitive, so "content-type" from a caller is removed before
    // "Content-Type" is added and no second value goes out.
    headers.removeIf(
        [&name](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}

} // namespace

ApiClient::ApiClient(SessionStore &session, const QString &baseUrl, ApiClientOptions options, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_baseUrl(withoutTrailingSlash(baseUrl))
    , m_options(options)
{}

ApiClient::~ApiClient() = default;

void ApiClient::updateBaseUrl(const QString &url)
{
    m_baseUrl = withoutTrailingSlash(url);
}

QUrl ApiClient::urlFor(const QString &path) const
{
    if (path.startsWith(u"http:") || path.startsWith(u"https:"))
        return QUrl(path);
    // Plain concatenation: the base is stored without a trailing slash, so a service path has to
    // begin with one.
    return QUrl(m_baseUrl + path);
}

bool ApiClient::isServiceOrigin(const QUrl &url) const
{
    const QUrl base(m_baseUrl);
    const int defaultPort = base.scheme() == u"https" ? 443 : 80;
    return url.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
           url.port(defaultPort) == base.port(defaultPort);
}

// The request is taken by reference and left unchanged, because send may need it again; the caller
// has to keep it alive until the task ends.
QCoro::Task<HttpResponse> ApiClient::sendOnce(const ApiRequest &request)
{
    HttpRequest http;
    http.method = request.method;
    http.url = urlFor(request.path);
    http.headers = request.headers;
    if (!hasHeader(http.headers, "Accept"))
        http.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    if (request.json) {
        http.body = compactJson(*request.json);
        setHeader(http.headers, "Content-Type", "application/json");
    }
    // Addresses on other hosts (picture hosts, for one) never see the token; HttpClient drops it when a
    // redirect leaves the service.
    if (isServiceOrigin(http.url)) {
        const std::optional<QString> token = co_await m_session.accessToken();
        if (token && !token->isEmpty())
            setHeader(http.headers, "Authorization", "Bearer " + token->toUtf8());
    }
    http.timeouts = m_options.timeouts;
    http.cancel = request.cancel;
    http.bodySink = request.bodySink;
    http.preferCache = request.cached;
    co_return co_await (request.cached ? pictureHttp() : m_http).send(std::move(http));
}

const HttpClient &ApiClient::pictureHttp()
{
    // Made on the first cached request, with a network manager of its own, so that the disk cache
    // is not attached to the client that serves the other requests.
    if (!m_pictureHttp) {
        // Pictures of the service never change under their address (it marks them immutable), so a
        // revisit or the viewer on a page shown in a tile is answered from disk.
        constexpr qint64 kCacheBytes = 256 * 1024 * 1024;
        QString folder = m_options.pictureCacheDirectory;
        if (folder.isEmpty())
            folder =
                QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/pictures");
        auto *manager = HttpClient::newManager(this);
        auto *cache = new QNetworkDiskCache(manager);
        cache->setCacheDirectory(folder);
        cache->setMaximumCacheSize(kCacheBytes);
        manager->setCache(cache);
        m_pictureHttp.emplace(manager);
    }
    return *m_pictureHttp;
}

QCoro::Task<HttpResponse> ApiClient::send(ApiRequest request)
{
    HttpResponse response = co_await sendOnce(request);
    // Only a complete 401 counts, and both the address asked for and the one in the response must
    // belong to the service. The retried flag limits this to one repetition, so a second 401 goes
    // back to the caller.
    const bool renewable = response.failure == HttpFailure::None && response.status == 401 &&
                           !request.retried && !request.path.contains(u"/api/auth/refresh") &&
                           isServiceOrigin(urlFor(request.path)) && isServiceOrigin(response.url);
    if (renewable && co_await refreshSession()) {
        request.retried = true;
        response = co_await sendOnce(request);
    }
    co_return response;
}

QCoro::Task<QJsonObject> ApiClient::json(QString path, QByteArray method, std::optional<QJsonObject> data)
{
    ApiRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.json = std::move(data);
    const HttpResponse response = co_await send(std::move(request));
    if (!response.isSuccess())
        throw ApiException::fromHttpError(response);
    // A successful answer without a body, such as a 204, is not an error and gives an empty
    // object.
    if (response.body.trimmed().isEmpty())
        co_return QJsonObject();
    std::optional<QJsonObject> object = objectOf(response.body);
    if (!object)
        throw ApiException::fromHttpError(response);
    co_return *object;
}

QCoro::Task<bool> ApiClient::refreshSession()
{
    std::shared_ptr<RefreshFlight> flight = m_pendingRefresh;
    if (!flight) {
        flight = std::make_shared<RefreshFlight>();
        // Registered before runRefresh starts: a QCoro task runs at once and may finish within the
        // call, and registering it afterwards would leave a finished flight behind for later
        // callers.
        m_pendingRefresh = flight;
        runRefresh(flight);
    }
    if (!flight->done)
        co_await qCoro(flight.get(), &RefreshFlight::finished);
    if (flight->error)
        std::rethrow_exception(flight->error);
    co_return flight->result;
}

QCoro::Task<> ApiClient::runRefresh(std::shared_ptr<RefreshFlight> flight)
{
    try {
        flight->result = co_await performRefresh();
    } catch (...) {
        // Nobody awaits this task, so the exception is kept in the flight and refreshSession
        // rethrows it to each waiting request.
        flight->error = std::current_exception();
    }
    flight->done = true;
    // A 401 that arrives after this point starts a new renewal, with the newest refresh token.
    if (m_pendingRefresh == flight)
        m_pendingRefresh.reset();
    // Emitted last, because waiters may resume inside the emit: the outcome must be set and the
    // flight unregistered by then. The parameter keeps the flight alive meanwhile.
    emit flight->finished();
}

QCoro::Task<bool> ApiClient::performRefresh()
{
    const std::optional<QString> refreshToken = co_await m_session.refreshToken();
    if (!refreshToken || refreshToken->isEmpty())
        co_return false;

    // A bare client: no bearer token, no default header, no renewal of its own.
    HttpRequest http;
    http.method = "POST";
    http.url = QUrl(m_baseUrl + QStringLiteral("/api/auth/refresh"));
    http.headers = {{"Content-Type", "application/json"}};
    QJsonObject body;
    body.insert(QStringLiteral("refreshToken"), *refreshToken);
    http.body = compactJson(body);
    http.timeouts = m_options.refreshTimeouts;
    const HttpResponse response = co_await m_http.send(std::move(http));

    if (!response.isSuccess()) {
        // Only these complete answers end the session. After a time-out or a 500 the stored tokens
        // stay, so a later 401 can try the renewal again.
        const bool refused = response.failure == HttpFailure::None &&
                             (response.status == 400 || response.status == 401 || response.status == 403);
        if (refused)
            co_await m_session.clear();
        co_return false;
    }
    const std::optional<QJsonObject> answer = objectOf(response.body);
    const QJsonValue data = answer ? answer->value(QLatin1String("data")) : QJsonValue();
    // A success without a "data" object counts as not renewed: the session is left as it was and
    // the caller gets its original 401.
    if (!data.isObject())
        co_return false;
    AuthTokens tokens;
    try {
        tokens = AuthTokens::fromJson(data.toObject());
    } catch (const DecodeError &) {
        throw ApiException(ApiException::kGeneric);
    }
    // Awaited before reporting success, since the repeated request reads its token from the
    // session store.
    co_await m_session.save(std::move(tokens));
    co_return true;
}

#include "api_client.moc"
