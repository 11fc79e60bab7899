// Scriptable in-process HTTP/1.1 server standing in for the web service in tests.
// Runs on the calling thread's event loop; answers are scripted per method and path.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QQueue>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <functional>

class QTcpServer;

using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the service saw it.
struct RecordedRequest {
    QByteArray method;
    // Percent-decoded path without the query, e.g. "/v1/user/detail".
    QString path;
    // The query as sent (still percent-encoded; use QUrl::FullyDecoded to read values, '+' stays '+').
    QUrlQuery query;
    // The request target exactly as it appeared on the request line.
    QByteArray target;
    // Headers in arrival order, names and values as received.
    RawHeaders headers;
    // The body after removing any chunked transfer coding.
    QByteArray body;
    // Serial number (from 1) of the TCP connection the request came in on.
    int connection = 0;

    // Case-insensitive; repeated headers are joined with ", ". Empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // The body as a JSON object; empty when it is not one.
    QJsonObject jsonBody() const;
    // The body as any JSON value; undefined when it is not valid JSON.
    QJsonValue jsonValue() const;
    // The body read as application/x-www-form-urlencoded ('+' already turned into spaces).
    QUrlQuery formBody() const;
};

// How the service answers one request. Defaults to an empty 200.
struct FakeResponse {
    int status = 200;
    // Sent as given. Content-Length is added unless set here (or Transfer-Encoding is);
    // Connection: keep-alive is added unless a Connection header is set here.
    RawHeaders headers;
    QByteArray body;

    // Wait this long before doing anything for the request (answering, dropping or stalling).
    int delayMs = 0;
    // Send the headers and the first stallAfterBytes body bytes, pause stallMs, then send the rest,
    // or close the connection when dropAfterStall is set. Negative means no stall.
    // Note: QNetworkAccessManager sometimes reports such a cut-off body as a short reply without
    // error, so check the length as well as the error.
    qint64 stallAfterBytes = -1;
    int stallMs = 0;
    bool dropAfterStall = false;
    // Close the connection without answering.
    bool dropConnection = false;
    // Read the request and stay silent; the connection stays open until the client gives up
    // or the service stops.
    bool neverAnswer = false;
    // Keep the answer back until FakeService::releaseHeld(); delayMs counts from the release.
    bool hold = false;

    static FakeResponse json(int status, const QJsonObject &object);
    static FakeResponse json(int status, const QJsonArray &array);
    static FakeResponse text(int status, const QByteArray &body,
                             const QByteArray &contentType = "text/plain");
    static FakeResponse bytes(int status, const QByteArray &body,
                              const QByteArray &contentType = "application/octet-stream");
    // A status with no body and no Content-Type.
    static FakeResponse empty(int status);
    static FakeResponse dropped();
    static FakeResponse silent();

    FakeResponse &withHeader(const QByteArray &name, const QByteArray &value);
    FakeResponse &withDelay(int ms);
    FakeResponse &held();

    // First value of a header set on this response (case-insensitive), empty when absent.
    QByteArray header(const QByteArray &name) const;
};

class FakeService : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<FakeResponse(const RecordedRequest &)>;

    explicit FakeService(QObject *parent = nullptr);
    ~FakeService() override;

    // Listens on 127.0.0.1 with a free port. Returns true when already listening.
    bool start();
    // Closes the listener and every open connection; held and silent requests are cut off.
    void stop();
    bool isListening() const;

    quint16 port() const;
    // "http://127.0.0.1:PORT", no trailing slash.
    QUrl baseUrl() const;
    // baseUrl() plus a path that may carry a query, e.g. url("/v1/search?word=cat").
    QUrl url(const QString &pathAndQuery) const;

    // Answers for a method and a path (without query). One-shot answers from enqueue() are used
    // first, in order; then the standing answer from on() or onRequest(), whichever was set last.
    // Anything unscripted gets 404 {"success":false,"message":"not scripted"}.
    void on(const QByteArray &method, const QString &path, FakeResponse response);
    void enqueue(const QByteArray &method, const QString &path, FakeResponse response);
    void onRequest(const QByteArray &method, const QString &path, Handler handler);
    // Forgets all scripted answers (recorded requests stay).
    void clearScripts();

    // Sends every answer kept back with FakeResponse::hold. Returns how many were released.
    int releaseHeld();
    int heldCount() const;

    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requestsTo(const QString &path) const;
    int count(const QByteArray &method, const QString &path) const;
    void clearRequests();
    // TCP connections accepted so far, to tell whether a client reused one.
    int connectionCount() const;

    // A loopback port nothing listens on (for "connection refused").
    static quint16 unusedPort();

signals:
    // Emitted after the request is recorded and before its answer is chosen, so a slot may still
    // script the answer for this very request.
    void requestReceived(const RecordedRequest &request);

private:
    class Connection;
    friend class Connection;

    void acceptConnections();
    // Records the request, tells listeners and picks its answer.
    FakeResponse handleRequest(const RecordedRequest &request);
    FakeResponse answerFor(const RecordedRequest &request);
    void forgetConnection(Connection *connection);

    QTcpServer *m_server = nullptr;
    QList<Connection *> m_connections;
    int m_connectionSerial = 0;
    QHash<QString, Handler> m_standing;
    QHash<QString, QQueue<FakeResponse>> m_queued;
    QList<RecordedRequest> m_requests;
};
