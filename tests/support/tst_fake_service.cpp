/*
 * Checks the scripted HTTP service over real local connections: which answer a request gets, what
 * is recorded about it, and how delays, stalls, drops, held answers and raw byte streams behave.
 * Each test function, and each row of a data-driven one, gets its own service and network manager
 * from init(). The usual path is to script an answer, send a request through m_nam, wait in
 * waitFinished(), then compare the reply with the service's record. The raw stream test bypasses
 * Qt's HTTP client and reads its answers with splitResponses(), while the body decoding tests fill
 * a RecordedRequest by hand.
 */
#include "support/fake_service.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <memory>

using ReplyPtr = std::unique_ptr<QNetworkReply>;

namespace {

// A reply that has already finished will not emit the signal again, so it is reported at once
// instead of waiting out the timeout. Otherwise the event loop runs until the signal or the
// timeout, and false means the time ran out. True says nothing about success: callers check
// error() themselves.
bool waitFinished(QNetworkReply *reply, int timeoutMs = 5000)
{
    if (reply->isFinished())
        return true;
    QSignalSpy finished(reply, &QNetworkReply::finished);
    return finished.wait(timeoutMs);
}

// Gives 0 when no status line arrived, because the attribute is then an invalid QVariant.
int statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Splits a stream of HTTP responses into "STATUS BODY" strings; stops at the first incomplete one.
QStringList splitResponses(QByteArray stream)
{
    // The stream is taken by value, so consuming it here leaves the caller's buffer whole and the
    // same buffer can be split again after more bytes arrive.
    QStringList responses;
    for (;;) {
        const qsizetype headerEnd = stream.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return responses;
        const QByteArray head = stream.left(headerEnd);
        // A response without a Content-Length header counts as having an empty body.
        qsizetype length = 0;
        for (const QByteArray &line : head.split('\n')) {
            // 15 is the length of "content-length:"; trimmed() also removes the carriage return
            // left by splitting at the line feed.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 covers the blank line's "\r\n\r\n". A body that is still partly on its way is left
        // out until all of it is there.
        if (stream.size() < headerEnd + 4 + length)
            return responses;
        // The status is the second word of the head, so "HTTP/1.1 200 OK" with the body "A"
        // becomes "200 A".
        const QByteArray status = head.split(' ').value(1);
        responses.append(QString::fromUtf8(status + ' ' + stream.mid(headerEnd + 4, length)));
        stream.remove(0, headerEnd + 4 + length);
    }
}

} // namespace

class TestFakeService : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row, so scripts, records and open connections
    // do not carry over from one to the next.
    void init()
    {
        m_service = std::make_unique<FakeService>();
        QVERIFY(m_service->start());
        m_nam = std::make_unique<QNetworkAccessManager>();
    }

    void cleanup()
    {
        // The manager goes first, while the service still exists. Replies are children of the
        // manager, so the ReplyPtr objects in a test must be gone by now; being locals, they are
        // destroyed when the test function returns.
        m_nam.reset();
        m_service.reset();
    }

    void scriptedAnswerAndRecordedRequest()
    {
        m_service->on("POST", "/v1/items", FakeResponse::json(201, QJsonObject{{"id", 7}}));
        // The spy has to exist before the request is sent, or it would miss the signal.
        QSignalSpy received(m_service.get(), &FakeService::requestReceived);

        QNetworkRequest request(m_service->url("/v1/items?tag=two%20words&page=2"));
        request.setRawHeader("X-Client-Token", "abc");
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        ReplyPtr reply(m_nam->post(request, R"({"name":"cat"})"));
        QVERIFY(waitFinished(reply.get()));

        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(statusOf(reply.get()), 201);
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(), "application/json");
        QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value("id").toInt(), 7);

        QCOMPARE(received.count(), 1);
        QCOMPARE(received.first().first().value<RecordedRequest>().path, "/v1/items");
        const QList<RecordedRequest> recorded = m_service->requests();
        QCOMPARE(recorded.size(), 1);
        const RecordedRequest &r = recorded.first();
        QCOMPARE(r.method, "POST");
        QCOMPARE(r.path, "/v1/items");
        QCOMPARE(r.query.queryItemValue("tag", QUrl::FullyDecoded), "two words");
        QCOMPARE(r.query.queryItemValue("page"), "2");
        // The header was sent as "X-Client-Token"; looking it up in lower case pins that names
        // match regardless of case.
        QCOMPARE(r.header("x-client-token"), "abc");
        QVERIFY(!r.hasHeader("X-Absent"));
        QVERIFY(r.header("X-Absent").isEmpty());
        QCOMPARE(r.jsonBody().value("name").toString(), "cat");
        // Counting goes by method and by path without the query, so "/v1/items?tag=..." counts as
        // "/v1/items" for POST and not for GET.
        QCOMPARE(m_service->count("POST", "/v1/items"), 1);
        QCOMPARE(m_service->count("GET", "/v1/items"), 0);
        QCOMPARE(m_service->requestsTo("/v1/items").size(), 1);
    }

    void enqueuedAnswersComeBeforeStandingAnswer()
    {
        // The standing answer is scripted first on purpose: the queued ones must still win. Each
        // queued answer serves one request in the order of queueing, and from the third request on
        // the standing answer serves repeatedly.
        m_service->on("GET", "/seq", FakeResponse::text(200, "standing"));
        m_service->enqueue("GET", "/seq", FakeResponse::text(201, "first"));
        m_service->enqueue("GET", "/seq", FakeResponse::text(202, "second"));

        const QStringList expected{"201 first", "202 second", "200 standing", "200 standing"};
        for (const QString &answer : expected) {
            ReplyPtr reply(m_nam->get(QNetworkRequest(m_service->url("/seq"))));
            QVERIFY(waitFinished(reply.get()));
            QCOMPARE(QString::number(statusOf(reply.get())) + ' ' + QString::fromUtf8(reply->readAll()),
                     answer);
        }
        QCOMPARE(m_service->count("GET", "/seq"), 4);
    }

    // Each row differs from the scripted "GET /scripted" in one respect, which shows that the
    // method and the whole path must match and that a path is not treated as a prefix.
    void unscriptedRequestGets404_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown path") << QByteArray("GET") << "/nowhere";
        QTest::newRow("other method on scripted path") << QByteArray("DELETE") << "/scripted";
        QTest::newRow("scripted path plus suffix") << QByteArray("GET") << "/scripted/more";
    }

    void unscriptedRequestGets404()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        m_service->on("GET", "/scripted", FakeResponse::text(200, "ok"));

        ReplyPtr reply(m_nam->sendCustomRequest(QNetworkRequest(m_service->url(path)), method));
        QVERIFY(waitFinished(reply.get()));
        QCOMPARE(statusOf(reply.get()), 404);
        const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
        QCOMPARE(body, (QJsonObject{{"success", false}, {"message", "not scripted"}}));
        // A request that nobody scripted is still recorded, so a test can find out about
        // unexpected calls.
        QCOMPARE(m_service->count(method, path), 1);
    }

    // The function given to onRequest() builds its answer from the recorded request: the query
    // word "cat" and the header "m1" joined by a slash.
    void computedAnswerSeesTheRequest()
    {
        m_service->onRequest("GET", "/echo", [](const RecordedRequest &r) {
            return FakeResponse::text(200,
                                      r.query.queryItemValue("word").toUtf8() + '/' + r.header("X-Mark"));
        });
        QNetworkRequest request(m_service->url("/echo?word=cat"));
        request.setRawHeader("X-Mark", "m1");
        ReplyPtr reply(m_nam->get(request));
        QVERIFY(waitFinished(reply.get()));
        QCOMPARE(reply->readAll(), "cat/m1");
    }

    void listenerCanScriptTheArrivingRequest()
    {
        // The answer is queued from inside the signal handler. This works only if the service
        // emits requestReceived before it looks for an answer; in the other order this request
        // would find nothing scripted and get a 404.
        connect(m_service.get(), &FakeService::requestReceived, this, [this](const RecordedRequest &r) {
            m_service->enqueue(r.method, r.path, FakeResponse::text(200, "late " + r.header("X-Id")));
        });
        QNetworkRequest request(m_service->url("/late"));
        request.setRawHeader("X-Id", "7");
        ReplyPtr reply(m_nam->get(request));
        QVERIFY(waitFinished(reply.get()));
        QCOMPARE(reply->readAll(), "late 7");
    }

    // Pairs each body with both decoders' results. jsonValue() gives whatever single JSON value
    // the body holds and Undefined for anything else, including "1,2" and an empty body.
    // jsonBody() gives an empty object unless the value is an object.
    void recordedBodyDecoding_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QJsonObject>("object");
        const QJsonObject obj{{"a", 1}};
        QTest::newRow("object") << QByteArray(R"({"a":1})") << QJsonValue(obj) << obj;
        QTest::newRow("array") << QByteArray("[1,2]") << QJsonValue(QJsonArray{1, 2}) << QJsonObject();
        QTest::newRow("bare string") << QByteArray(R"("hi")") << QJsonValue("hi") << QJsonObject();
        QTest::newRow("bare number") << QByteArray("42") << QJsonValue(42) << QJsonObject();
        QTest::newRow("not json") << QByteArray("a=1") << QJsonValue(QJsonValue::Undefined) << QJsonObject();
        QTest::newRow("two values") << QByteArray("1,2") << QJsonValue(QJsonValue::Undefined)
                                    << QJsonObject();
        QTest::newRow("empty") << QByteArray() << QJsonValue(QJsonValue::Undefined) << QJsonObject();
    }

    void recordedBodyDecoding()
    {
        QFETCH(QByteArray, body);
        QFETCH(QJsonValue, value);
        QFETCH(QJsonObject, object);
        RecordedRequest r;
        r.body = body;
        QCOMPARE(r.jsonValue(), value);
        QCOMPARE(r.jsonBody(), object);
    }

    void formBodyDecodesPlusAndPercent()
    {
        RecordedRequest r;
        // The plus sign must become a space before the percent codes are decoded: "a+b%2Bc%26d"
        // gives "a b+c&d". In the other order the real plus from %2B would turn into a space too,
        // and an early decoded %26 would split the field in two.
        r.body = "grant_type=refresh_token&note=a+b%2Bc%26d";
        const QUrlQuery form = r.formBody();
        QCOMPARE(form.queryItemValue("grant_type"), "refresh_token");
        QCOMPARE(form.queryItemValue("note", QUrl::FullyDecoded), "a b+c&d");
    }

    // The slow request is sent first, so a service that handled connections one after another
    // would finish it before the fast one. The check that it is still open relies on the fast
    // answer arriving well within the 150 ms delay.
    void delayedAnswerDoesNotBlockOtherConnections()
    {
        m_service->on("GET", "/slow", FakeResponse::text(200, "slow").withDelay(150));
        m_service->on("GET", "/fast", FakeResponse::text(200, "fast"));

        QElapsedTimer clock;
        clock.start();
        ReplyPtr slow(m_nam->get(QNetworkRequest(m_service->url("/slow"))));
        ReplyPtr fast(m_nam->get(QNetworkRequest(m_service->url("/fast"))));
        QVERIFY(waitFinished(fast.get()));
        QVERIFY(!slow->isFinished());
        QVERIFY(waitFinished(slow.get()));
        QVERIFY(clock.elapsed() >= 150);
        QCOMPARE(slow->readAll(), "slow");
    }

    void stalledBody_data()
    {
        QTest::addColumn<bool>("dropAfterStall");
        QTest::newRow("continues") << false;
        QTest::newRow("drops") << true;
    }

    void stalledBody()
    {
        QFETCH(bool, dropAfterStall);
        const QByteArray payload(5000, 'x');
        FakeResponse response = FakeResponse::bytes(200, payload);
        // The service sends 100 of the 5000 bytes, pauses for 60 ms, and then either sends the
        // other 4900 or closes the connection.
        response.stallAfterBytes = 100;
        response.stallMs = 60;
        response.dropAfterStall = dropAfterStall;
        m_service->on("GET", "/file", response);

        QElapsedTimer clock;
        clock.start();
        ReplyPtr reply(m_nam->get(QNetworkRequest(m_service->url("/file"))));
        qint64 firstChunk = -1;
        // Only looks at the amount available and reads nothing, so that readAll() below still
        // returns the whole body. The initial -1 makes sure that just the first chunk is noted.
        connect(reply.get(), &QNetworkReply::readyRead, this, [&] {
            if (firstChunk < 0)
                firstChunk = reply->bytesAvailable();
        });
        QVERIFY(waitFinished(reply.get()));

        QCOMPARE(firstChunk, 100);
        QVERIFY(clock.elapsed() >= 60);
        if (dropAfterStall) {
            // Qt at times reports a body cut off by the peer as a short reply without error.
            QVERIFY(reply->error() != QNetworkReply::NoError || reply->readAll().size() < payload.size());
        } else {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), payload);
        }
    }

    void connectionFailures_data()
    {
        QTest::addColumn<bool>("throughService");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::newRow("dropped by the service") << true << QNetworkReply::RemoteHostClosedError;
        QTest::newRow("nothing listening") << false << QNetworkReply::ConnectionRefusedError;
    }

    // Tells a connection that is accepted and then closed from one that is never accepted. The
    // second row aims at a port without a listener, so the scripted drop must stay unused there.
    void connectionFailures()
    {
        QFETCH(bool, throughService);
        QFETCH(QNetworkReply::NetworkError, error);
        m_service->on("GET", "/drop", FakeResponse::dropped());
        const quint16 port = throughService ? m_service->port() : FakeService::unusedPort();
        QVERIFY(port != 0);

        ReplyPtr reply(
            m_nam->get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/drop").arg(port)))));
        QVERIFY(waitFinished(reply.get()));
        QCOMPARE(reply->error(), error);
        // Compares with "more than none" instead of exactly one, which leaves room for the client
        // sending the request again after the connection is closed.
        QCOMPARE(m_service->count("GET", "/drop") > 0, throughService);
    }

    void silentRequestIsCutOffByStop()
    {
        m_service->on("GET", "/silent", FakeResponse::silent());
        ReplyPtr reply(m_nam->get(QNetworkRequest(m_service->url("/silent"))));
        QTRY_COMPARE(m_service->count("GET", "/silent"), 1);
        // Gives a wrongly sent answer time to show up; checking at once would pass even if one
        // were on its way.
        QTest::qWait(50);
        QVERIFY(!reply->isFinished());

        m_service->stop();
        QVERIFY(!m_service->isListening());
        // stop() has to end the open connection as well as the listening, or this wait would run
        // into its timeout.
        QVERIFY(waitFinished(reply.get()));
        QVERIFY(reply->error() != QNetworkReply::NoError);
    }

    void heldAnswersGoOutOnRelease()
    {
        m_service->on("GET", "/held", FakeResponse::text(200, "ok").held());
        QSignalSpy received(m_service.get(), &FakeService::requestReceived);
        ReplyPtr first(m_nam->get(QNetworkRequest(m_service->url("/held"))));
        ReplyPtr second(m_nam->get(QNetworkRequest(m_service->url("/held"))));
        QTRY_COMPARE(received.count(), 2);
        QCOMPARE(m_service->heldCount(), 2);
        // As with the silent answer, the pause lets an answer that was not really held arrive and
        // fail the next check.
        QTest::qWait(30);
        QVERIFY(!first->isFinished() && !second->isFinished());

        QCOMPARE(m_service->releaseHeld(), 2);
        QVERIFY(waitFinished(first.get()));
        QVERIFY(waitFinished(second.get()));
        QCOMPARE(first->readAll(), "ok");
        QCOMPARE(second->readAll(), "ok");
        QCOMPARE(m_service->heldCount(), 0);
    }

    void keepAliveReusesTheConnection()
    {
        m_service->on("GET", "/ping", FakeResponse::text(200, "pong"));
        for (int i = 0; i < 2; ++i) {
            // The first reply is finished and read before the second request starts, which leaves
            // its connection free for reuse. Two requests at the same time could open two
            // connections.
            ReplyPtr reply(m_nam->get(QNetworkRequest(m_service->url("/ping"))));
            QVERIFY(waitFinished(reply.get()));
            QCOMPARE(reply->readAll(), "pong");
            QCOMPARE(reply->rawHeader("Connection"), "keep-alive");
        }
        QCOMPARE(m_service->connectionCount(), 1);
        const QList<RecordedRequest> recorded = m_service->requests();
        QCOMPARE(recorded.size(), 2);
        QCOMPARE(recorded[0].connection, recorded[1].connection);
    }

    void rawStreamsAreParsed_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QList<QByteArray>>("bodies");
        QTest::addColumn<QStringList>("answers");

        // Two requests without a gap, so the parser must use Content-Length to find where the
        // second body ends and keep the surplus bytes of one read for the next request.
        const QByteArray pipelined = "GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"
                                     "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
        // The chunk sizes are hexadecimal and the first carries an extension to be ignored: 5
        // bytes "hello" and 6 bytes " world" make an 11-byte body. The GET behind the trailer is
        // understood only if the trailer is consumed to its last byte.
        const QByteArray chunked = "POST /b HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n"
                                   "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
        const QStringList ab{"/a", "/b"};
        QTest::newRow("pipelined") << pipelined << int(pipelined.size()) << ab
                                   << QList<QByteArray>{"", "hello"} << QStringList{"200 A", "200 hello"};
        // Pieces of 3 bytes cut through the request line, the header names and the blank line, so
        // every kind of boundary is met in a partial state.
        QTest::newRow("pipelined in tiny segments")
            << pipelined << 3 << ab << QList<QByteArray>{"", "hello"} << QStringList{"200 A", "200 hello"};
        QTest::newRow("chunked body in segments")
            << chunked << 4 << QStringList{"/b", "/a"} << QList<QByteArray>{"hello world", ""}
            << QStringList{"200 hello world", "200 A"};
        // Both malformed rows expect a 400 answer and no record, hence the empty path and body
        // lists.
        QTest::newRow("malformed request line")
            << QByteArray("NONSENSE\r\n\r\n") << 100 << QStringList() << QList<QByteArray>()
            << QStringList{"400 malformed request"};
        QTest::newRow("bad chunk size")
            << QByteArray("POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << 100
            << QStringList() << QList<QByteArray>() << QStringList{"400 malformed request"};
    }

    void rawStreamsAreParsed()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, pieceSize);
        QFETCH(QStringList, paths);
        QFETCH(QList<QByteArray>, bodies);
        QFETCH(QStringList, answers);
        m_service->on("GET", "/a", FakeResponse::text(200, "A"));
        m_service->onRequest("POST", "/b",
                             [](const RecordedRequest &r) { return FakeResponse::text(200, r.body); });

        QTcpSocket socket;
        QByteArray received;
        connect(&socket, &QTcpSocket::readyRead, this, [&] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, m_service->port());
        QVERIFY(socket.waitForConnected(2000));
        // No Nagle, so that small pieces really arrive one by one.
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // mid() shortens the last piece when the input is not a multiple of pieceSize. The short
        // wait runs the event loop between pieces.
        for (qsizetype at = 0; at < input.size(); at += pieceSize) {
            socket.write(input.mid(at, pieceSize));
            socket.flush();
            QTest::qWait(1);
        }
        // Splits everything received so far on each try, until all expected answers are complete.
        QTRY_COMPARE(splitResponses(received), answers);

        const QList<RecordedRequest> recorded = m_service->requests();
        // The sizes must agree before the loop uses the same index for recorded, paths and bodies.
        QCOMPARE(recorded.size(), paths.size());
        for (qsizetype i = 0; i < recorded.size(); ++i) {
            QCOMPARE(recorded[i].path, paths[i]);
            QCOMPARE(recorded[i].body, bodies[i]);
            QCOMPARE(recorded[i].header("host"), "h");
        }
        // An empty path list marks the malformed rows. After a 400 the service must close the
        // connection, since the start of a next request can no longer be found.
        if (paths.isEmpty())
            QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    }

private:
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<QNetworkAccessManager> m_nam;
};

VELTOPID_TEST_MAIN(TestFakeService)
#include "tst_fake_service.moc"
