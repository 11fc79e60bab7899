// The configured client through which the application talks to its service: base URL, time-outs, the
// bearer token of the signed-in user, and one session renewal with one repetition when the service
// answers 401.
#pragma once

#include "core/network/http_client.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <memory>
#include <optional>

class SessionStore;

struct ApiClientOptions {
    HttpTimeouts timeouts{std::chrono::seconds(15), std::chrono::seconds(45)};
    // A renewal that never completes would hold every request waiting for it, so it gets limits too.
    HttpTimeouts refreshTimeouts{std::chrono::seconds(15), std::chrono::seconds(45)};
    // Folder of the disk cache that pictures go through; empty: "pictures" in the application's cache
    // location.
    QString pictureCacheDirectory;
};

// What picture requests (previews and originals) accept instead of the client's default JSON.
inline constexpr char kPictureAccept[] = "image/*";

struct ApiRequest {
    QByteArray method = "GET";
    // A service path such as "/api/pixiv/resolve", or a full http(s) URL.
    QString path;
    std::optional<QJsonObject> json;
    // An "Accept" given here replaces the client's default "application/json".
    HttpHeaders headers;
    QPointer<CancelToken> cancel;
    std::function<bool(const QByteArray &chunk)> bodySink;
    // Pictures: answered from the disk cache when it holds a fresh copy, and kept there. Other requests
    // never touch the cache.
    bool cached = false;
    // Set on the one repetition that follows a renewal.
    bool retried = false;
};

class ApiClient : public QObject {
    Q_OBJECT
public:
    ApiClient(SessionStore &session, const QString &baseUrl, ApiClientOptions options = {},
              QObject *parent = nullptr);
    ~ApiClient() override;

    QString baseUrl() const { return m_baseUrl; }
    // Later requests, renewals included, go to the new base.
    void updateBaseUrl(const QString &url);

    // The raw exchange, for callers that need bytes. Adds the bearer token to requests for the service's
    // own origin and renews the session on their 401. Never throws for HTTP failures: look at the
    // response. A renewal whose answer cannot be read throws ApiException.
    QCoro::Task<HttpResponse> send(ApiRequest request);

    // The answer's JSON object, or an empty object when the answer has no body. Throws ApiException for
    // every failure of the exchange and for an answer that is not a JSON object.
    QCoro::Task<QJsonObject> json(QString path, QByteArray method = "GET",
                                  std::optional<QJsonObject> data = std::nullopt);

    // The full URL a path refers to.
    QUrl urlFor(const QString &path) const;
    // True when the URL has the scheme, host and port of the current base: only those requests may carry
    // the user's token.
    bool isServiceOrigin(const QUrl &url) const;

private:
    struct RefreshFlight;

    QCoro::Task<HttpResponse> sendOnce(const ApiRequest &request);
    const HttpClient &pictureHttp();
    QCoro::Task<bool> refreshSession();
    QCoro::Task<> runRefresh(std::shared_ptr<RefreshFlight> flight);
    QCoro::Task<bool> performRefresh();

    SessionStore &m_session;
    QString m_baseUrl;
    ApiClientOptions m_options;
    HttpClient m_http;
    std::optional<HttpClient> m_pictureHttp;
    std::shared_ptr<RefreshFlight> m_pendingRefresh;
};
