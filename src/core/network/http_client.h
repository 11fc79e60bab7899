// The one layer between the application and QNetworkAccessManager: time-outs, cancellation and the
// mapping of Qt's network errors onto the few failure kinds the rest of the application reasons about.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <functional>

class QNetworkAccessManager;

enum class HttpFailure {
    None,            // the exchange completed; look at the status
    ConnectTimeout,  // the request could not be sent within the connection limit
    ReceiveTimeout,  // no data of the answer arrived within the receive limit
    ConnectionError, // host not found, connection refused, or broken before the answer was complete
    Cancelled,       // cancelled by the caller
    Other,           // certificate rejected, protocol error, a write into the body sink failed, ...
};

struct HttpTimeouts {
    // Zero means no limit.
    std::chrono::milliseconds connect{0};
    std::chrono::milliseconds receive{0};
};

// Cancels the requests that were given it. Lives as long as its owner wants; requests hold it weakly.
class CancelToken : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isCancelled() const { return m_cancelled; }
    void cancel();

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    HttpTimeouts timeouts;
    QPointer<CancelToken> cancel;
    // When set, the answer's body is handed over piece by piece instead of being collected; returning
    // false stops the transfer with HttpFailure::Other.
    std::function<bool(const QByteArray &chunk)> bodySink;
    // Answer from the manager's disk cache when it holds a fresh copy (for managers that have one).
    bool preferCache = false;
};

struct HttpResponse {
    HttpFailure failure = HttpFailure::None;
    int status = 0; // 0 when no answer arrived
    // The address that gave this answer, after redirects.
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    QString errorText; // Qt's own description, for diagnostics only

    bool hasAnswer() const { return status != 0; }
    bool isSuccess() const { return failure == HttpFailure::None && status >= 200 && status < 300; }
    // Case-insensitive; empty when absent.
    QByteArray header(const QByteArray &name) const;
};

class HttpClient {
public:
    // More hops than this end the exchange as a failure.
    static constexpr int kMaxRedirects = 10;

    // Uses the process-wide network manager unless one is given. Redirects are followed here, not by the
    // manager: only to http(s), never from HTTPS down to HTTP, and credentials ("Authorization",
    // "Cookie") are dropped for good once a hop leaves the origin of the first address.
    explicit HttpClient(QNetworkAccessManager *manager = nullptr);

    QCoro::Task<HttpResponse> send(HttpRequest request) const;

    static QNetworkAccessManager *sharedManager();
    // A manager set up as the shared one is (redirects left to HttpClient).
    static QNetworkAccessManager *newManager(QObject *parent);

    // For the end of main(), once the event loop has returned and what sent requests is gone: deletes
    // the shared manager, whose network thread deletes what it still holds (the last request's worker
    // and reply) as it stops, and that stop is waited for; then deletes what the last answers left to
    // be deleted on this thread. It waits for that work to be done, never for a length of time.
    static void releaseBeforeExit();

private:
    QCoro::Task<HttpResponse> sendOnce(const HttpRequest &request) const;

    QNetworkAccessManager *m_manager;
};
