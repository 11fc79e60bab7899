// How failures become user-facing messages, and how service addresses become absolute URLs.
#include "core/network/api_exception.h"
#include "core/network/api_url.h"
#include "support/test_env.h"

#include <QtTest>

// Each `_data` slot fills a table and Qt Test runs the slot of the matching name once per row.
// Columns are found by name at run time, so a renamed or retyped column must change in both slots.
class TestApiErrors : public QObject {
    Q_OBJECT

private slots:
    void fromHttpError_data();
    void fromHttpError();
    void resolve_data();
    void resolve();
};

void TestApiErrors::fromHttpError_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("code");   // "-" for none
    QTest::addColumn<int>("statusCode"); // -1 for none

    const int none = int(HttpFailure::None);
    // With both fields filled, the top-level message becomes the text and a string `error` becomes
    // the code.
    QTest::newRow("body message and string code")
        << 422 << none << QByteArray(R"({"success":false,"message":"作品不存在","error":"NOT_FOUND"})")
        << "作品不存在"
        << "NOT_FOUND" << 422;
    // A number is turned into text instead of being dropped for the generic message.
    QTest::newRow("message in text form") << 400 << none << QByteArray(R"({"message":42})") << "42"
                                          << "-" << 400;
    // When `error` is an object only its message is used: the inner code "X" is not reported,
    // hence "-".
    QTest::newRow("error object message")
        << 403 << none << QByteArray(R"({"error":{"message":"没有权限","code":"X"}})") << "没有权限"
        << "-" << 403;
    // A null message counts as absent, so the search goes on into the error object.
    QTest::newRow("null message falls to error object")
        << 409 << none << QByteArray(R"({"message":null,"error":{"message":"冲突"}})") << "冲突"
        << "-" << 409;
    // A string `error` is only a code and is never shown as the message.
    QTest::newRow("code without message") << 401 << none << QByteArray(R"({"error":"TOKEN_EXPIRED"})")
                                          << ApiException::kGeneric << "TOKEN_EXPIRED" << 401;
    QTest::newRow("html page") << 500 << none << QByteArray("<html><body>Bad Gateway</body></html>")
                               << ApiException::kGeneric << "-" << 500;
    QTest::newRow("json array body") << 404 << none << QByteArray("[]") << ApiException::kGeneric << "-"
                                     << 404;
    // A 200 that can't be read as an object is an error without a status code, unlike the 404
    // above, which keeps its own.
    QTest::newRow("2xx with a non-object body")
        << 200 << none << QByteArray("[1,2]") << ApiException::kGeneric << "-" << -1;
    QTest::newRow("connect time-out")
        << 0 << int(HttpFailure::ConnectTimeout) << QByteArray() << ApiException::kTimeout << "-" << -1;
    QTest::newRow("receive time-out")
        << 0 << int(HttpFailure::ReceiveTimeout) << QByteArray() << ApiException::kTimeout << "-" << -1;
    QTest::newRow("connection error")
        << 0 << int(HttpFailure::ConnectionError) << QByteArray() << ApiException::kUnreachable << "-" << -1;
    QTest::newRow("cancelled") << 0 << int(HttpFailure::Cancelled) << QByteArray() << ApiException::kCancelled
                               << "-" << -1;
    QTest::newRow("other") << 0 << int(HttpFailure::Other) << QByteArray() << ApiException::kGeneric << "-"
                           << -1;
    // The failure kind outranks the body, so the cut-off JSON gives no message. The status had
    // already arrived and stays 200, unlike the 2xx row above.
    QTest::newRow("broken mid-answer keeps its kind")
        << 200 << int(HttpFailure::ConnectionError) << QByteArray(R"({"message":"partial)")
        << ApiException::kUnreachable << "-" << 200;
}

void TestApiErrors::fromHttpError()
{
    QFETCH(int, status);
    QFETCH(int, failure);
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QFETCH(int, statusCode);
    HttpResponse response;
    response.status = status;
    response.failure = HttpFailure(failure);
    response.body = body;
    const ApiException error = ApiException::fromHttpError(response);
    QTEST(error.message(), "message");
    // The fallbacks turn an absent value into the table's "-" and, below, -1.
    QCOMPARE(error.code().value_or("-"), code);
    QCOMPARE(error.statusCode().value_or(-1), statusCode);
    // The text of `what()` has to be UTF-8, or the Chinese messages would not survive the round
    // trip.
    QCOMPARE(QString::fromUtf8(error.what()), error.message());
}

void TestApiErrors::resolve_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");
    // Blanks are trimmed first, so this counts as no address and gives an empty result, not the
    // base.
    QTest::newRow("empty address") << "https://api.example"
                                   << "   "
                                   << "";
    QTest::newRow("absolute address wins") << "https://api.example/v1"
                                           << " https://i.pximg.example/a.png "
                                           << "https://i.pximg.example/a.png";
    // A leading slash starts from the host, so the base's `/v1/` is dropped.
    QTest::newRow("rooted path replaces the base path") << "https://api.example/v1/"
                                                        << "/api/pixiv/image/1"
                                                        << "https://api.example/api/pixiv/image/1";
    // Standard URL resolution would replace `v1`, as the base has no trailing slash, and give
    // `/img/1.png`. The base is treated as a folder instead.
    QTest::newRow("relative path keeps the last segment") << "https://api.example/v1"
                                                          << "img/1.png"
                                                          << "https://api.example/v1/img/1.png";
    QTest::newRow("base with port") << "http://127.0.0.1:3011"
                                    << "/p/1"
                                    << "http://127.0.0.1:3011/p/1";
    // With the base taken as a folder this is `/a/b/../c`, which becomes `/a/c`; standard
    // resolution would give `/c`.
    QTest::newRow("dot segments") << "https://api.example/a/b"
                                  << "../c"
                                  << "https://api.example/a/c";
    QTest::newRow("query kept") << "https://api.example"
                                << "/i?x=1&y=2"
                                << "https://api.example/i?x=1&y=2";
    // With nothing to resolve against, the trimmed address comes back still relative.
    QTest::newRow("empty base") << "  "
                                << " /avatar/1.png "
                                << "/avatar/1.png";
    // A base without a scheme can't produce an absolute URL, so it is ignored in the same way.
    QTest::newRow("base without scheme") << "api.example"
                                         << "/x"
                                         << "/x";
}

void TestApiErrors::resolve()
{
    QFETCH(QString, base);
    QFETCH(QString, address);
    QTEST(resolveApiUrl(base, address), "expected");
}

VELTOPID_TEST_MAIN(TestApiErrors)
#include "tst_api_errors.moc"
