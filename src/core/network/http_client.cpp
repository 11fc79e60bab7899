#include "core/network/http_client.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

void CancelToken::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    emit cancelled();
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

namespace {

// Watches one reply: runs the connection and receive limits, forwards cancellation and feeds the body
// sink. A child of the reply, so that nothing of it outlives the reply.
class ReplyWatch : public QObject {
public:
    ReplyWatch(QNetworkReply *reply, const HttpRequest &request)
        : QObject(reply)
        , m_reply(reply)
        , m_timeouts(request.timeouts)
        , m_sink(request.bodySink)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_failure = m_sent ? HttpFailure::ReceiveTimeout : HttpFailure::ConnectTimeout;
            m_reply->abort();
        });
        arm(m_timeouts.connect);

        connect(reply, &QNetworkReply::requestSent, this, [this] {
            m_sent = true;
            arm(m_timeouts.receive);
        });
        // Any sign of the answer counts as activity for the receive limit.
        connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWatch::onActivity);
        connect(reply, &QNetworkReply::downloadProgress, this, &ReplyWatch::onActivity);
        connect(reply, &QNetworkReply::readyRead, this, [this] {
            onActivity();
            if (m_sink && m_failure == HttpFailure::None && isSuccessStatus())
                drainIntoSink();
        });
        if (request.cancel) {
            connect(request.cancel.data(), &CancelToken::cancelled, this, [this] {
                if (m_failure == HttpFailure::None)
                    m_failure = HttpFailure::Cancelled;
                m_reply->abort();
            });
        }
    }

    HttpFailure failure() const { return m_failure; }
    void stopTimer() { m_timer.stop(); }

    // Only successful answers are streamed; an error body stays in the reply for the caller to read.
    bool isSuccessStatus() const
    {
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status < 300;
    }

private:
    // Hands what has arrived to the sink. Asking for exactly what is buffered lets the reply give up a
    // received block as it is, where readAll() would copy every block into a new array first.
    void drainIntoSink()
    {
        while (m_reply->bytesAvailable() > 0) {
            const QByteArray chunk = m_reply->read(m_reply->bytesAvailable());
            if (chunk.isEmpty())
                return;
            if (!m_sink(chunk)) {
                m_failure = HttpFailure::Other;
                m_reply->abort();
                return;
            }
        }
    }

    void onActivity()
    {
        if (m_sent)
            arm(m_timeouts.receive);
    }

    void arm(std::chrono::milliseconds limit)
    {
        if (limit.count() > 0)
            m_timer.start(limit);
        else
            m_timer.stop();
    }

    QNetworkReply *m_reply;
    HttpTimeouts m_timeouts;
    std::function<bool(const QByteArray &)> m_sink;
    QTimer m_timer;
    bool m_sent = false;
    HttpFailure m_failure = HttpFailure::None;
};

HttpFailure failureOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::NoError:
        return HttpFailure::None;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
        return HttpFailure::ConnectionError;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return HttpFailure::ReceiveTimeout;
    case QNetworkReply::OperationCanceledError:
        return HttpFailure::Cancelled;
    default:
        return HttpFailure::Other;
    }
}

} // namespace

HttpClient::HttpClient(QNetworkAccessManager *manager)
    : m_manager(manager ? manager : sharedManager())
{}

namespace {

QPointer<QNetworkAccessManager> &sharedManagerSlot()
{
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

} // namespace

QNetworkAccessManager *HttpClient::sharedManager()
{
    QPointer<QNetworkAccessManager> &manager = sharedManagerSlot();
    if (!manager) {
        manager = newManager(QCoreApplication::instance());
        // Gone while the application object still exists, whichever way the program ends: as one
        // of the application's children it would go after the application has stopped being one,
        // and its network thread could then deliver a last event to no application at all.
        static bool routineAdded = false;
        if (!routineAdded) {
            qAddPostRoutine([] { delete sharedManagerSlot().data(); });
            routineAdded = true;
        }
    }
    return manager;
}

void HttpClient::releaseBeforeExit()
{
    delete sharedManagerSlot().data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QNetworkAccessManager *HttpClient::newManager(QObject *parent)
{
    auto *manager = new QNetworkAccessManager(parent);
    // Qt would forward every header, the bearer token included, to wherever a redirect points.
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    return manager;
}

namespace {

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto port = [](const QUrl &url) { return url.port(url.scheme() == u"https" ? 443 : 80); };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpResponse redirectFailure(HttpResponse response, const char *why)
{
    response.failure = HttpFailure::Other;
    response.errorText = QString::fromLatin1(why);
    return response;
}

} // namespace

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) const
{
    const QUrl origin = request.url;
    for (int hop = 0;; ++hop) {
        HttpResponse response = co_await sendOnce(request);
        const QByteArray location = response.header("Location");
        if (response.failure != HttpFailure::None || !isRedirect(response.status) || location.isEmpty())
            co_return response;
        if (hop == kMaxRedirects)
            co_return redirectFailure(std::move(response), "Too many redirects");
        const QUrl target = request.url.resolved(QUrl::fromEncoded(location));
        const QString scheme = target.scheme().toLower();
        if (!target.isValid() || (scheme != u"http" && scheme != u"https") || target.host().isEmpty())
            co_return redirectFailure(std::move(response), "Redirect to an unsupported address");
        if (request.url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 && scheme == u"http")
            co_return redirectFailure(std::move(response), "Insecure redirect");

        if (!sameOrigin(target, origin)) {
            request.headers.removeIf([](const auto &header) {
                return header.first.compare("Authorization", Qt::CaseInsensitive) == 0 ||
                       header.first.compare("Cookie", Qt::CaseInsensitive) == 0;
            });
        }
        // As browsers do: 303, and 301/302 after a POST, continue as a GET without a body.
        if ((response.status == 303 && request.method != "HEAD") ||
            ((response.status == 301 || response.status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body.clear();
            request.headers.removeIf([](const auto &header) {
                return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
            });
        }
        request.url = target;
    }
}

QCoro::Task<HttpResponse> HttpClient::sendOnce(const HttpRequest &request) const
{
    HttpResponse response;
    response.url = request.url;
    if (request.cancel && request.cancel->isCancelled()) {
        response.failure = HttpFailure::Cancelled;
        co_return response;
    }

    QNetworkRequest qrequest(request.url);
    for (const auto &[name, value] : request.headers)
        qrequest.setRawHeader(name, value);
    // The manager's own transfer limit would fire with a misleading error; ours run in ReplyWatch.
    qrequest.setTransferTimeout(0);
    if (request.preferCache)
        qrequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);

    // A plain GET goes as one: Qt's disk cache only answers and keeps real GETs.
    QNetworkReply *reply = request.method == "GET" && request.body.isEmpty() ? m_manager->get(qrequest)
                           : request.body.isEmpty() && request.method != "POST" && request.method != "PUT"
                               ? m_manager->sendCustomRequest(qrequest, request.method)
                               : m_manager->sendCustomRequest(qrequest, request.method, request.body);
    auto *watch = new ReplyWatch(reply, request);

    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished();
    watch->stopTimer();

    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.headers = reply->rawHeaderPairs();
    if (!reply->isOpen()) {
        // Aborted: there is nothing left to read.
    } else if (request.bodySink && response.status >= 200 && response.status < 300) {
        const QByteArray rest = reply->readAll();
        if (!rest.isEmpty() && watch->failure() == HttpFailure::None && !request.bodySink(rest))
            response.failure = HttpFailure::Other;
    } else {
        response.body = reply->readAll();
    }

    if (response.failure == HttpFailure::None) {
        response.failure = watch->failure();
        // A status that is not 2xx surfaces as a Qt error too; that is an answer, not a transport failure.
        const QNetworkReply::NetworkError error = reply->error();
        // Qt turns HTTP error statuses into these errors (400 becomes a protocol error); with a status
        // at hand they are answers to read, not transfer failures.
        const bool statusError =
            (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
            error == QNetworkReply::ProtocolInvalidOperationError ||
            (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
        // Below 400 there is no such status: the error is the transfer's own (a body that cannot be
        // inflated, for one), and whatever arrived is not the answer.
        if (response.failure == HttpFailure::None && error != QNetworkReply::NoError &&
            !(statusError && response.status >= 400))
            response.failure = failureOf(error);
    }
    if (response.failure != HttpFailure::None)
        response.errorText = reply->errorString();
    reply->deleteLater();
    co_return response;
}
