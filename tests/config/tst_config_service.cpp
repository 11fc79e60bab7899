// Fetching the configuration document: what is used, what is cached, and every way back to the cache.
#include "core/config/app_config_service.h"
#include "support/coro_wait.h"
#include "support/fake_service.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QSettings>
#include <QtTest>

using namespace std::chrono_literals;

// Runs AppConfigService against a scripted local HTTP service and checks which configuration comes
// out and what text stays in the settings. A typical test scripts the answer for the document's
// path, may seed the cache, waits for a refresh, then compares the returned configuration, the one
// the service holds and the cached text. The scripts, the recorded requests and the settings key
// outlive a single test, so init() clears all three first. Made-up host names mark the source: the
// address that comes back tells whether the live answer, the cache or the built-in values won.
class TestConfigService : public QObject {
    Q_OBJECT

private slots:
    void init();
    void goodDocumentIsUsedAndCachedVerbatim();
    void uncacheableDocumentIsStillUsed();
    void sameDocumentLeavesTheFileAlone();
    void shippedTimeouts();
    void badAnswersFallBackToCache_data();
    void badAnswersFallBackToCache();
    void unparsableCacheGivesBuiltIn();
    void noCacheLeavesConfigUnchanged();
    void unreachableFallsBackToCache();
    void silentServerTimesOut();
    void hasUpdate_data();
    void hasUpdate();

private:
    // Waits for the coroutine to finish, so a test can read the result, the cache and the recorded
    // requests on its next lines.
    AppRemoteConfig refresh(AppConfigService &service) { return testing::wait(service.refresh()); }
    // The path has to match the one given to m_service.on() and requestsTo(), or the scripted
    // answer is not the one fetched.
    QUrl documentUrl() const { return m_service.url("/veltopid.txt"); }
    // A default-constructed QSettings refers to the application's own settings, so a short-lived
    // object here and another in cache() work on the same stored value.
    static void setCache(const QString &text) { QSettings().setValue(AppConfigService::kCacheKey, text); }
    static QString cache() { return QSettings().value(AppConfigService::kCacheKey).toString(); }

    FakeService m_service;
};

// Its host appears in no scripted answer, so seeing it in a result proves that the cache was read.
static const QString kCachedDocument = QStringLiteral("{\"backendBaseUrl\":\"https://cached.example\"}");

// Qt Test calls this before every test function and again before every data row, so a document
// cached by one row cannot help the next one pass.
void TestConfigService::init()
{
    QVERIFY(m_service.start());
    m_service.clearScripts();
    m_service.clearRequests();
    QSettings().remove(AppConfigService::kCacheKey);
}

void TestConfigService::goodDocumentIsUsedAndCachedVerbatim()
{
    // Odd spacing, CR LF and non-ASCII text must all survive into the cache unchanged.
    const QByteArray document =
        "{ \"backendBaseUrl\" : \"https://api.example/\",\r\n"
        "  \"loginUrl\":\"https://acct.example/auth/login\",\r\n"
        "  \"updates\": {\"windows\": {\"version\":\"2.0.0\",\"url\":\"https://dl.example\","
        "\"changes\":[\"修复下载\"]}} }\r\n";
    m_service.on("GET", "/veltopid.txt", FakeResponse::text(200, document, "text/plain; charset=utf-8"));
    AppConfigService service(documentUrl());

    // The two clock readings enclose the request, which gives the range that its t parameter is
    // checked against below.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const AppRemoteConfig config = refresh(service);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    // The parsed address has lost its trailing slash, while the cached text checked below still
    // has it: the cache holds the document as received, not the parsed form.
    QCOMPARE(config.backendBaseUrl, QStringLiteral("https://api.example"));
    QCOMPARE(config.loginUrl, QStringLiteral("https://acct.example/auth/login"));
    QCOMPARE(config.windows.changelog, QStringList{QStringLiteral("修复下载")});
    QCOMPARE(config.fromCache, false);
    QCOMPARE(service.config(), config);
    QCOMPARE(cache().toUtf8(), document);

    const QList<RecordedRequest> requests = m_service.requestsTo("/veltopid.txt");
    QCOMPARE(requests.size(), 1);
    // The no-cache header and the changing t parameter both keep caches between client and server
    // from answering with an old document.
    QCOMPARE(requests[0].header("Cache-Control"), QByteArray("no-cache"));
    bool ok = false;
    // t must be a whole number of milliseconds since the epoch, taken while the refresh ran; a
    // value in seconds would fall far below the range.
    const qint64 t = requests[0].query.queryItemValue("t").toLongLong(&ok);
    QVERIFY(ok);
    QVERIFY(t >= before && t <= after);
}

// A failed write to the cache must cost no more than a warning: the fresh document is still
// returned and kept by the service.
void TestConfigService::uncacheableDocumentIsStillUsed()
{
    setCache(kCachedDocument);
    const QString file = QSettings().fileName();
    // Writes the pending value out now, so that the file exists and can be renamed.
    QSettings().sync();
    // A folder where the settings file should be: every write of the profile fails (also as root).
    QVERIFY(QFile::rename(file, file + ".moved"));
    QVERIFY(QDir().mkpath(file));
    // Runs on every way out from here on, including an early return from a failed check. Otherwise
    // later tests would find a folder in place of their settings file.
    const auto restore = qScopeGuard([&] {
        QDir(file).removeRecursively();
        QFile::rename(file + ".moved", file);
    });
    m_service.on("GET", "/veltopid.txt",
                 FakeResponse::text(200, "{\"backendBaseUrl\":\"https://fresh.example\"}"));
    AppConfigService service(documentUrl());
    // Has to be set before the refresh. It also makes the warning a requirement, since Qt Test
    // fails the test when an expected message does not arrive.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not cache the configuration document"));
    const AppRemoteConfig config = refresh(service);
    QCOMPARE(config.backendBaseUrl, QStringLiteral("https://fresh.example"));
    QCOMPARE(config.fromCache, false);
    QCOMPARE(service.config().backendBaseUrl, QStringLiteral("https://fresh.example"));
}

void TestConfigService::sameDocumentLeavesTheFileAlone()
{
    const QByteArray document = "{\"backendBaseUrl\":\"https://same.example\"}";
    setCache(QString::fromUtf8(document));
    // Flushes the seeded value before the file is dated back; a write still pending would change
    // the time later and look like one made by the service.
    QSettings().sync();
    const QString file = QSettings().fileName();
    const QDateTime yesterday = QDateTime::currentDateTimeUtc().addDays(-1);
    {
        QFile settingsFile(file);
        QVERIFY(settingsFile.open(QIODevice::ReadWrite));
        // With the file dated a day back, any rewrite shows up clearly even though times are
        // compared in whole seconds.
        QVERIFY(settingsFile.setFileTime(yesterday, QFileDevice::FileModificationTime));
    }
    const auto modified = [&] { return QFileInfo(file).lastModified().toSecsSinceEpoch(); };
    AppConfigService service(documentUrl());

    m_service.on("GET", "/veltopid.txt", FakeResponse::text(200, document));
    QCOMPARE(refresh(service).backendBaseUrl, QStringLiteral("https://same.example"));
    QCOMPARE(modified(), yesterday.toSecsSinceEpoch());

    // A different document is cached as before.
    const QByteArray changed = "{\"backendBaseUrl\":\"https://changed.example\"}";
    // Drops the first answer, so that the second refresh can only meet the changed document.
    m_service.clearScripts();
    m_service.on("GET", "/veltopid.txt", FakeResponse::text(200, changed));
    QCOMPARE(refresh(service).backendBaseUrl, QStringLiteral("https://changed.example"));
    QCOMPARE(cache().toUtf8(), changed);
    QVERIFY(modified() > yesterday.toSecsSinceEpoch());
}

// Checks the default values without waiting for them to run out; silentServerTimesOut() passes
// much shorter ones of its own.
void TestConfigService::shippedTimeouts()
{
    QCOMPARE(AppConfigService::defaultTimeouts().connect.count(), 8000);
    QCOMPARE(AppConfigService::defaultTimeouts().receive.count(), 8000);
}

void TestConfigService::badAnswersFallBackToCache_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // The body is a valid document on purpose: only the status can cause its rejection, and the
    // wrong host would show up if the status were ignored.
    QTest::newRow("404") << 404 << QByteArray(R"({"backendBaseUrl":"https://wrong.example"})");
    QTest::newRow("500") << 500 << QByteArray("oops");
    QTest::newRow("empty body") << 200 << QByteArray();
    QTest::newRow("white space") << 200 << QByteArray("  \n\t ");
    QTest::newRow("not JSON") << 200 << QByteArray("<html>maintenance</html>");
    // Valid JSON with a usable entry inside, yet refused because the top level has to be an
    // object.
    QTest::newRow("JSON array") << 200 << QByteArray(R"([{"backendBaseUrl":"https://wrong.example"}])");
}

void TestConfigService::badAnswersFallBackToCache()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    setCache(kCachedDocument);
    m_service.on("GET", "/veltopid.txt", FakeResponse::text(status, body));
    AppConfigService service(documentUrl());

    const AppRemoteConfig config = refresh(service);
    QCOMPARE(config.backendBaseUrl, QStringLiteral("https://cached.example"));
    QCOMPARE(config.fromCache, true);
    QCOMPARE(config.source(), QStringLiteral("cache"));
    // A rejected document never replaces the cache.
    QCOMPARE(cache(), kCachedDocument);
}

void TestConfigService::unparsableCacheGivesBuiltIn()
{
    m_service.on("GET", "/veltopid.txt",
                 FakeResponse::text(200, R"({"backendBaseUrl":"https://live.example"})"));
    AppConfigService service(documentUrl());
    // This refresh also stores the live document in the cache, so the broken text has to be set
    // after it.
    QCOMPARE(refresh(service).backendBaseUrl, QStringLiteral("https://live.example"));

    // The online configuration of this run does not survive a later fallback to a broken cache.
    setCache(QStringLiteral("{broken"));
    m_service.on("GET", "/veltopid.txt", FakeResponse::empty(503));
    const AppRemoteConfig fallback = refresh(service);
    // Neither the new answer nor the cache can be used here, so the result goes back to the
    // built-in values and not to the live address fetched a moment ago.
    QCOMPARE(fallback, AppRemoteConfig::fallback());
    QCOMPARE(fallback.source(), QStringLiteral("builtIn"));
}

void TestConfigService::noCacheLeavesConfigUnchanged()
{
    m_service.on("GET", "/veltopid.txt",
                 FakeResponse::text(200, R"({"backendBaseUrl":"https://live.example"})"));
    AppConfigService service(documentUrl());
    const AppRemoteConfig online = refresh(service);
    QCOMPARE(online.fromCache, false);
    QCOMPARE(online.source(), QStringLiteral("remote"));

    // The first refresh cached its document; without this removal the 404 would be answered from
    // the cache and the case under test would not arise.
    QSettings().remove(AppConfigService::kCacheKey);
    m_service.on("GET", "/veltopid.txt", FakeResponse::empty(404));
    // An absent cache differs from a broken one: the configuration already held stays, and it
    // still counts as fetched online.
    QCOMPARE(refresh(service), online);

    // On a first start with nothing cached, the built-in configuration stays.
    AppConfigService fresh(documentUrl());
    QCOMPARE(refresh(fresh), AppRemoteConfig::fallback());
}

// No HTTP answer arrives at all here, unlike the rows of badAnswersFallBackToCache(), which do get
// a status and a body.
void TestConfigService::unreachableFallsBackToCache()
{
    setCache(kCachedDocument);
    AppConfigService service(
        QUrl(QStringLiteral("http://127.0.0.1:%1/veltopid.txt").arg(FakeService::unusedPort())));
    const AppRemoteConfig config = refresh(service);
    QCOMPARE(config.backendBaseUrl, QStringLiteral("https://cached.example"));
    QCOMPARE(config.fromCache, true);
}

void TestConfigService::silentServerTimesOut()
{
    setCache(kCachedDocument);
    m_service.on("GET", "/veltopid.txt", FakeResponse::silent());
    // Short limits keep the test quick; the default ones would hold it up far longer.
    AppConfigService service(documentUrl(), HttpTimeouts{200ms, 200ms});
    QCOMPARE(refresh(service).backendBaseUrl, QStringLiteral("https://cached.example"));
}

void TestConfigService::hasUpdate_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("expected");
    // The first placeholder takes the version and the second the download address, so a row can
    // leave the address empty.
    const QString published = R"({"windows":{"version":"%1","downloadUrl":"%2"}})";
    QTest::newRow("newer") << published.arg("1.1.0", "https://dl.example") << "1.0.0+3" << true;
    // The installed version has a build number and the published one has none: 1.0.0 against
    // 1.0.0+3 is no update.
    QTest::newRow("same dotted part") << published.arg("1.0.0", "https://dl.example") << "1.0.0+3" << false;
    QTest::newRow("older") << published.arg("0.9", "https://dl.example") << "1.0.0+1" << false;
    // 9.0 is far newer, but without an address there is nothing to download, so no update is
    // reported.
    QTest::newRow("no download address") << published.arg("9.0", "") << "1.0.0+1" << false;
}

void TestConfigService::hasUpdate()
{
    QFETCH(QString, document);
    QFETCH(QString, current);
    m_service.on("GET", "/veltopid.txt", FakeResponse::text(200, document.toUtf8()));
    AppConfigService service(documentUrl());
    // The result is not needed: hasUpdate() judges the configuration that the service keeps from
    // this refresh.
    refresh(service);
    QTEST(service.hasUpdate(current), "expected");
}

VELTOPID_TEST_MAIN(TestConfigService)
#include "tst_config_service.moc"
