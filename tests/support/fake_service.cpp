/*
 * Answers HTTP/1.1 requests on a loopback port from scripted responses and records what arrived.
 * Each accepted socket gets a Connection, which gathers bytes in a buffer, cuts requests off its
 * front with parseRequest and passes them to handleRequest. That records the request, emits
 * requestReceived and takes the answer from the one-shot queue, the standing handlers or a 404
 * fallback. Answers then wait in a per-connection queue, where sendNext, deliver and finish send
 * them one at a time in request order. Everything runs on event loop callbacks, so the flags
 * m_busy and m_closed decide what a late timer or signal may still do.
 */
#include "support/fake_service.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {

// Anything larger is not a request a test would send on purpose.
constexpr qsizetype MaxHeaderBytes = 1024 * 1024;

// Builds the lookup key shared by scripting and answering, e.g. "GET /v1/search". The method is
// compared case-sensitively and requests supply a decoded path, so a script for "/a%20b" has to be
// registered as "/a b".
QString scriptKey(const QByteArray &method, const QString &path)
{
    return QString::fromLatin1(method) + QLatin1Char(' ') + path;
}

// With joinAll two matching headers "a" and "b" give "a, b"; without it the first one, "a", is
// returned. An absent header and one with an empty value both give an empty result, so presence
// has to be tested with hasHeaderNamed.
QByteArray headerValue(const RawHeaders &headers, const QByteArray &name, bool joinAll)
{
    QByteArray result;
    bool found = false;
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!joinAll)
            return value;
        if (found)
            result += ", ";
        result += value;
        found = true;
    }
    return result;
}

bool hasHeaderNamed(const RawHeaders &headers, const QByteArray &name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// A code missing from the table still yields a well-formed status line, e.g. "HTTP/1.1 418
// Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// Informational, 204 and 304 answers end at the blank line after their headers. Sending a body for
// them would make the client read those bytes as the start of the next response.
bool statusHasBody(int status)
{
    return status >= 200 && status != 204 && status != 304;
}

// Incomplete leaves the buffer alone until more bytes arrive; Malformed leads to a 400 and the end
// of the connection.
enum class ParseState { Incomplete, Complete, Malformed };

struct ParseResult {
    ParseState state = ParseState::Incomplete;
    // Set once the header block is in, even while the body is still arriving.
    bool headersComplete = false;
    bool expectsContinue = false;
    bool closeAfter = false;
    // Bytes to remove from the front of the buffer, counting any skipped line breaks. Meaningful
    // once state is Complete.
    qsizetype consumed = 0;
    RecordedRequest request;
};

// Removes the chunked coding starting at pos. Returns Incomplete until the last chunk and the
// trailers are all there.
ParseState parseChunked(const QByteArray &buffer, qsizetype pos, QByteArray &body, qsizetype &end)
{
    // Parsing restarts from the beginning of the body whenever more bytes arrive, so nothing is
    // carried over from an earlier attempt. For "4\r\nWiki\r\n0\r\n\r\n" with pos 0, the size line
    // moves pos to 3, the data and its line break to 9, the zero chunk to 12 and the empty line to
    // 14, which becomes end.
    body.clear();
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return ParseState::Incomplete;
        // The size is hexadecimal and may be followed by an extension, which is cut off:
        // "1a;name=x" means 26 bytes.
        QByteArray sizeField = buffer.mid(pos, lineEnd - pos);
        if (const qsizetype semicolon = sizeField.indexOf(';'); semicolon >= 0)
            sizeField.truncate(semicolon);
        bool ok = false;
        const qint64 size = sizeField.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return ParseState::Malformed;
        pos = lineEnd + 2;
        // The last chunk has no data and no line break of its own, so pos already stands at the
        // trailers.
        if (size == 0)
            break;
        // The extra 2 is the line break after the chunk data; waiting for it lets the next check
        // tell a wrong terminator from a late one.
        if (buffer.size() < pos + size + 2)
            return ParseState::Incomplete;
        if (buffer.mid(pos + size, 2) != "\r\n")
            return ParseState::Malformed;
        body += buffer.mid(pos, size);
        pos += size + 2;
    }
    // Trailer fields are skipped; an empty line ends the message.
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return ParseState::Incomplete;
        // Compared before pos moves on, since afterwards the two can no longer match.
        const bool emptyLine = lineEnd == pos;
        pos = lineEnd + 2;
        if (emptyLine)
            break;
    }
    end = pos;
    return ParseState::Complete;
}

void splitTarget(const QByteArray &target, RecordedRequest &request)
{
    QByteArray rest = target;
    // Absolute form, as sent to proxies: drop scheme and authority.
    if (const qsizetype scheme = rest.indexOf("://"); scheme > 0 && !rest.startsWith('/')) {
        const qsizetype slash = rest.indexOf('/', scheme + 3);
        rest = slash < 0 ? QByteArray("/") : rest.mid(slash);
    }
    if (const qsizetype hash = rest.indexOf('#'); hash >= 0)
        rest.truncate(hash);
    // The split has to come before percent-decoding, so that an encoded question mark stays in the
    // path: "/a%3Fb?c=1" gives path "/a?b" and query "c=1".
    const qsizetype question = rest.indexOf('?');
    const QByteArray rawPath = question < 0 ? rest : rest.left(question);
    request.path = QString::fromUtf8(QByteArray::fromPercentEncoding(rawPath));
    if (question >= 0)
        request.query = QUrlQuery(QString::fromUtf8(rest.mid(question + 1)));
}

// Parses one request from the front of buffer.
ParseResult parseRequest(const QByteArray &buffer)
{
    // Nothing is remembered between calls: an unfinished request is parsed again from its first
    // byte when more data is in.
    ParseResult result;
    qsizetype start = 0;
    // Stray line breaks between requests are allowed and ignored.
    while (buffer.mid(start, 2) == "\r\n")
        start += 2;

    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n", start);
    // The size limit applies while the end of the header block has not been found. Below it the
    // request just counts as Incomplete.
    if (headerEnd < 0) {
        if (buffer.size() - start > MaxHeaderBytes)
            result.state = ParseState::Malformed;
        return result;
    }

    const QList<QByteArray> lines = buffer.mid(start, headerEnd - start).split('\n');
    // Splitting on single spaces must give exactly three parts, so a doubled space makes a fourth,
    // empty part and the request is Malformed.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty() ||
        !requestLine[2].startsWith("HTTP/1.")) {
        result.state = ParseState::Malformed;
        return result;
    }

    RecordedRequest &request = result.request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    splitTarget(request.target, request);

    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Splitting at '\n' leaves a '\r' on the lines except the last, whose line break belongs
        // to the terminator that was cut off above.
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // Rejects both a line without a colon (-1) and one with an empty name (0).
        if (colon <= 0) {
            result.state = ParseState::Malformed;
            return result;
        }
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    result.headersComplete = true;
    result.expectsContinue = request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0;

    const QByteArray connection = request.header("Connection").toLower();
    // HTTP/1.0 closes unless the client asks for keep-alive, while HTTP/1.1 stays open unless it
    // asks for close.
    result.closeAfter =
        requestLine[2] == "HTTP/1.0" ? !connection.contains("keep-alive") : connection.contains("close");

    const qsizetype bodyStart = headerEnd + 4;
    // Checked before Content-Length, so chunked coding wins when a request carries both.
    if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
        qsizetype end = 0;
        result.state = parseChunked(buffer, bodyStart, request.body, end);
        result.consumed = end;
        return result;
    }

    // Without either header the body is empty, and bytes after the header block belong to the next
    // request.
    qint64 length = 0;
    if (request.hasHeader("Content-Length")) {
        bool ok = false;
        // Repeated headers come back joined, so two Content-Length lines read as "5, 5", fail to
        // convert and make the request Malformed.
        length = request.header("Content-Length").toLongLong(&ok);
        if (!ok || length < 0) {
            result.state = ParseState::Malformed;
            return result;
        }
    }
    // state is still Incomplete here but headersComplete is set, which is what lets readIncoming
    // send the interim 100 answer.
    if (buffer.size() - bodyStart < length)
        return result;
    request.body = buffer.mid(bodyStart, length);
    result.consumed = bodyStart + length;
    result.state = ParseState::Complete;
    return result;
}

// bodySize is the length of the full scripted body, even when the body itself is left out for a
// HEAD request. A Content-Length set by the script goes out unchanged, whether or not it matches
// the body.
QByteArray responseHead(const FakeResponse &response, qsizetype bodySize, bool closeAfter)
{
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (statusHasBody(response.status) && !hasHeaderNamed(response.headers, "Content-Length") &&
        !hasHeaderNamed(response.headers, "Transfer-Encoding"))
        head += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    if (!hasHeaderNamed(response.headers, "Connection"))
        head += closeAfter ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    head += "\r\n";
    return head;
}

} // namespace

// ---- RecordedRequest ----

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    return headerValue(headers, name, true);
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    return hasHeaderNamed(headers, name);
}

QJsonObject RecordedRequest::jsonBody() const
{
    return QJsonDocument::fromJson(body).object();
}

QJsonValue RecordedRequest::jsonValue() const
{
    // Wrapping in an array lets bare scalars through, which QJsonDocument alone refuses.
    QJsonParseError error;
    // The size check rejects what the added brackets would otherwise let through: a body of "1,2"
    // becomes an array of two and an empty body an array of none, and both give undefined.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return doc.array().first();
}

QUrlQuery RecordedRequest::formBody() const
{
    QByteArray encoded = body;
    // QUrlQuery leaves '+' as it is, so it is turned into an encoded space first. A real plus
    // arrives as %2B and is not touched: "a+b%2Bc" reads as "a b+c" once fully decoded.
    encoded.replace('+', "%20");
    return QUrlQuery(QString::fromUtf8(encoded));
}

// ---- FakeResponse ----

FakeResponse FakeResponse::json(int status, const QJsonObject &object)
{
    return bytes(status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json");
}

FakeResponse FakeResponse::json(int status, const QJsonArray &array)
{
    return bytes(status, QJsonDocument(array).toJson(QJsonDocument::Compact), "application/json");
}

FakeResponse FakeResponse::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    return bytes(status, body, contentType);
}

// The json and text factories end up here too, so their responses already carry a Content-Type.
FakeResponse FakeResponse::bytes(int status, const QByteArray &body, const QByteArray &contentType)
{
    FakeResponse response;
    response.status = status;
    response.body = body;
    response.headers.append({"Content-Type", contentType});
    return response;
}

FakeResponse FakeResponse::empty(int status)
{
    FakeResponse response;
    response.status = status;
    return response;
}

// No status line is built for this response, so its default status of 200 does not reach the
// client.
FakeResponse FakeResponse::dropped()
{
    FakeResponse response;
    response.dropConnection = true;
    return response;
}

FakeResponse FakeResponse::silent()
{
    FakeResponse response;
    response.neverAnswer = true;
    return response;
}

// Appends without replacing: giving Content-Type to a response from bytes() sends two such lines,
// and header() still finds the first. Returning the object itself allows chained calls.
FakeResponse &FakeResponse::withHeader(const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

FakeResponse &FakeResponse::withDelay(int ms)
{
    delayMs = ms;
    return *this;
}

FakeResponse &FakeResponse::held()
{
    hold = true;
    return *this;
}

QByteArray FakeResponse::header(const QByteArray &name) const
{
    return headerValue(headers, name, false);
}

// ---- Connection ----

// One accepted TCP connection: parses requests as bytes come in and answers them in order.
class FakeService::Connection : public QObject {
public:
    Connection(FakeService *service, QTcpSocket *socket, int serial)
        : QObject(service)
        , m_service(service)
        , m_socket(socket)
        , m_serial(serial)
    {
        // The socket comes from the server as its child. Taking it over ties its lifetime to this
        // connection.
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::readIncoming);
        // Leaves the service's list first, so that stop() and releaseHeld() no longer reach this
        // object. Deletion is deferred because the socket is still emitting the signal.
        connect(m_socket, &QTcpSocket::disconnected, this, [this] {
            m_closed = true;
            m_service->forgetConnection(this);
            deleteLater();
        });
    }

    // Cuts the connection at once; used when the service stops.
    void shutDown()
    {
        m_closed = true;
        // abort() can emit disconnected, so the handler is detached first; otherwise it would call
        // back into the service and repeat the clean-up.
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        deleteLater();
    }

    // Clears the hold on everything queued, then starts the front answer once; finish() moves on
    // to the others. The count covers answers unblocked, which may still be waiting for their turn
    // or their delay.
    int release()
    {
        int released = 0;
        for (Outgoing &out : m_outgoing) {
            if (out.response.hold) {
                out.response.hold = false;
                ++released;
            }
        }
        if (released > 0)
            sendNext();
        return released;
    }

    int heldCount() const
    {
        return int(std::count_if(m_outgoing.begin(), m_outgoing.end(),
                                 [](const Outgoing &out) { return out.response.hold; }));
    }

private:
    struct Outgoing {
        FakeResponse response;
        // Suppresses the body while the head still states its full length.
        bool headRequest = false;
        bool closeAfter = false;
    };

    void readIncoming()
    {
        // Bytes arriving after a hang-up or a malformed request are drained and dropped.
        if (m_closed || m_rejecting) {
            m_socket->readAll();
            return;
        }
        m_buffer += m_socket->readAll();
        // handleRequest runs test code that may destroy the service and, with it, this child
        // object. The loop therefore tests self before it touches a member.
        QPointer<Connection> self(this);
        while (self && !m_closed && !m_buffer.isEmpty()) {
            ParseResult parsed = parseRequest(m_buffer);
            if (parsed.state == ParseState::Malformed) {
                // Answer in turn after anything already queued, then hang up.
                m_rejecting = true;
                m_buffer.clear();
                m_outgoing.enqueue({FakeResponse::text(400, "malformed request"), false, true});
                sendNext();
                return;
            }
            if (parsed.state == ParseState::Incomplete) {
                // The same headers are parsed again on each arrival of body data, so the flag
                // keeps the interim answer to one per request.
                if (parsed.headersComplete && parsed.expectsContinue && !m_continueSent) {
                    m_continueSent = true;
                    m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                }
                return;
            }
            // Removes this request alone; a pipelined one behind it moves to the front for the
            // next round of the loop.
            m_buffer.remove(0, parsed.consumed);
            m_continueSent = false;
            parsed.request.connection = m_serial;
            const bool headRequest = parsed.request.method == "HEAD";
            const FakeResponse response = m_service->handleRequest(parsed.request);
            // A listener may have stopped or destroyed the service meanwhile.
            if (!self || m_closed)
                return;
            // Either side can ask for the close: the client through its request, or the script
            // through a Connection header on the response.
            const bool closeAfter =
                parsed.closeAfter || response.header("Connection").toLower().contains("close");
            m_outgoing.enqueue({response, headRequest, closeAfter});
            sendNext();
        }
    }

    // Starts the answer at the front of the queue unless one is in progress or held back.
    void sendNext()
    {
        // Looks at the front entry alone, so a held answer also blocks those queued behind it,
        // held or not. That keeps responses in request order, as HTTP/1.1 clients expect.
        if (m_closed || m_busy || m_outgoing.isEmpty() || m_outgoing.head().response.hold)
            return;
        const Outgoing out = m_outgoing.dequeue();
        // Set before the delay starts, so a request arriving meanwhile cannot overtake this
        // answer.
        m_busy = true;
        if (out.response.delayMs > 0) {
            // Using this as the timer's context drops the callback once the connection is
            // destroyed; the m_closed test covers the time between closing and deletion.
            QTimer::singleShot(out.response.delayMs, this, [this, out] {
                if (!m_closed)
                    deliver(out);
            });
        } else {
            deliver(out);
        }
    }

    void deliver(const Outgoing &out)
    {
        const FakeResponse &response = out.response;
        if (response.neverAnswer)
            return; // Stays busy: nothing behind it on this connection gets answered either.
        if (response.dropConnection) {
            hangUp();
            return;
        }
        const QByteArray body =
            (out.headRequest || !statusHasBody(response.status)) ? QByteArray() : response.body;
        // Takes the size from response.body and not from the possibly emptied body, so a HEAD
        // answer states the length a GET would have.
        const QByteArray head = responseHead(response, response.body.size(), out.closeAfter);

        if (response.stallAfterBytes < 0) {
            m_socket->write(head + body);
            finish(out.closeAfter);
            return;
        }
        // Clamped to the body: with stallAfterBytes 100 and a body of 40, all 40 bytes go out
        // before the pause and an empty rest follows.
        const qsizetype first = qsizetype(std::min<qint64>(response.stallAfterBytes, body.size()));
        m_socket->write(head + body.left(first));
        // Hands the first part to the system now, without waiting for the event loop to get to it.
        m_socket->flush();
        // The callback copies what it needs, because out is a reference that may be gone by the
        // time the pause ends.
        QTimer::singleShot(
            response.stallMs, this,
            [this, rest = body.mid(first), drop = response.dropAfterStall, closeAfter = out.closeAfter] {
                if (m_closed)
                    return;
                if (drop) {
                    hangUp();
                    return;
                }
                m_socket->write(rest);
                finish(closeAfter);
            });
    }

    void finish(bool closeAfter)
    {
        // Must be cleared before sendNext(), which returns at once while an answer is in progress.
        m_busy = false;
        if (closeAfter) {
            hangUp();
            return;
        }
        sendNext();
    }

    // Closes after whatever was already written has gone out.
    void hangUp()
    {
        // Set before disconnecting, so that pending timers and further input do nothing while the
        // socket drains. The disconnected handler does the clean-up later.
        m_closed = true;
        m_socket->disconnectFromHost();
    }

    FakeService *m_service;
    QTcpSocket *m_socket;
    int m_serial;
    // Received bytes that do not yet form a complete request.
    QByteArray m_buffer;
    QQueue<Outgoing> m_outgoing;
    // True from taking an answer off the queue until finish(), including its delay and stall.
    bool m_busy = false;
    bool m_closed = false;
    bool m_rejecting = false;
    bool m_continueSent = false;
};

// ---- FakeService ----

FakeService::FakeService(QObject *parent)
    : QObject(parent)
{}

// The base class deletes the child connections after m_connections is gone. Stopping here detaches
// their signals first, so no handler can reach the destroyed list.
FakeService::~FakeService()
{
    stop();
}

bool FakeService::start()
{
    if (m_server && m_server->isListening())
        return true;
    // The server object survives stop() and is reused, which avoids connecting newConnection
    // twice. Port 0 asks the system for a free port, so the URL can change after a restart.
    if (!m_server) {
        m_server = new QTcpServer(this);
        m_server->setMaxPendingConnections(1000);
        connect(m_server, &QTcpServer::newConnection, this, &FakeService::acceptConnections);
    }
    return m_server->listen(QHostAddress::LocalHost, 0);
}

void FakeService::stop()
{
    if (m_server)
        m_server->close();
    // The list is emptied up front because shutDown() does not call forgetConnection(). Scripts,
    // recorded requests and the connection serial outlive a stop.
    const QList<Connection *> connections = std::exchange(m_connections, {});
    for (Connection *connection : connections)
        connection->shutDown();
}

bool FakeService::isListening() const
{
    return m_server && m_server->isListening();
}

quint16 FakeService::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QUrl FakeService::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

QUrl FakeService::url(const QString &pathAndQuery) const
{
    const QString path =
        pathAndQuery.startsWith(QLatin1Char('/')) ? pathAndQuery : QLatin1Char('/') + pathAndQuery;
    return QUrl(baseUrl().toString() + path);
}

void FakeService::on(const QByteArray &method, const QString &path, FakeResponse response)
{
    // Wraps the fixed response in a handler that returns a fresh copy per request. It shares its
    // map with onRequest(), so setting either replaces the other for the same key.
    m_standing.insert(scriptKey(method, path),
                      [response = std::move(response)](const RecordedRequest &) { return response; });
}

void FakeService::enqueue(const QByteArray &method, const QString &path, FakeResponse response)
{
    m_queued[scriptKey(method, path)].enqueue(std::move(response));
}

void FakeService::onRequest(const QByteArray &method, const QString &path, Handler handler)
{
    m_standing.insert(scriptKey(method, path), std::move(handler));
}

// Answers already chosen and queued on a connection are copies and still go out.
void FakeService::clearScripts()
{
    m_standing.clear();
    m_queued.clear();
}

int FakeService::releaseHeld()
{
    int released = 0;
    // Sending may close a connection and shrink the list.
    const QList<Connection *> connections = m_connections;
    for (Connection *connection : connections)
        released += connection->release();
    return released;
}

int FakeService::heldCount() const
{
    int held = 0;
    for (const Connection *connection : m_connections)
        held += connection->heldCount();
    return held;
}

QList<RecordedRequest> FakeService::requests() const
{
    return m_requests;
}

QList<RecordedRequest> FakeService::requestsTo(const QString &path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : m_requests) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

int FakeService::count(const QByteArray &method, const QString &path) const
{
    return int(std::count_if(m_requests.begin(), m_requests.end(), [&](const RecordedRequest &request) {
        return request.method == method && request.path == path;
    }));
}

void FakeService::clearRequests()
{
    m_requests.clear();
}

// Counts accepted connections, open or closed; neither stop() nor clearRequests() resets it.
int FakeService::connectionCount() const
{
    return m_connectionSerial;
}

quint16 FakeService::unusedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void FakeService::acceptConnections()
{
    // One newConnection signal may stand for several waiting sockets, so the loop takes them all.
    // Serials start at 1.
    while (QTcpSocket *socket = m_server->nextPendingConnection())
        m_connections.append(new Connection(this, socket, ++m_connectionSerial));
}

FakeResponse FakeService::handleRequest(const RecordedRequest &request)
{
    QPointer<FakeService> self(this);
    m_requests.append(request);
    emit requestReceived(request);
    // Just a placeholder: the calling connection died with the service and discards it.
    if (!self)
        return FakeResponse::silent();
    return answerFor(request);
}

FakeResponse FakeService::answerFor(const RecordedRequest &request)
{
    const QString key = scriptKey(request.method, request.path);
    // A used-up queue stays in the hash, so the empty test is what lets the standing answer take
    // over.
    if (auto queued = m_queued.find(key); queued != m_queued.end() && !queued->isEmpty())
        return queued->dequeue();
    if (auto standing = m_standing.constFind(key); standing != m_standing.constEnd())
        return (*standing)(request);
    return FakeResponse::json(404, QJsonObject{{QStringLiteral("success"), false},
                                               {QStringLiteral("message"), QStringLiteral("not scripted")}});
}

void FakeService::forgetConnection(Connection *connection)
{
    m_connections.removeOne(connection);
}
