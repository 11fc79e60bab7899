// Page pictures: the request each picture goes out with, the session renewal on a 401, the disk cache and
// decoding at the size a picture is drawn.
#include "app/window_context.h"
#include "features/home/page_pictures.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QImage>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Builds real PNG bytes in memory, so the decoder under test works on true picture data and no
// fixture files are needed. The result has exactly the given pixel size, which the decoding tests
// compare against.
QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A QImage made from a size alone has uninitialised pixels, so the fill is what makes the
    // encoded bytes the same on each run.
    image.fill(Qt::white);
    QByteArray bytes;
    // The buffer writes straight into `bytes`, and it must be open for writing before `save` can
    // use it as a device.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A picture as the service serves it: immutable under its address.
FakeResponse picture(int width = 40, int height = 60)
{
    // The max-age is 31536000 seconds, or 365 days, so an answer stored in the disk cache stays
    // fresh for the whole run and may be reused without asking the service again.
    return FakeResponse::bytes(200, png(width, height), "image/png")
        .withHeader("Cache-Control", "private, max-age=31536000, immutable");
}

// Outcome of one load. A null `image` means no picture came out; `error` then holds either the
// response's own text or one of the two messages made in `load`.
struct Loaded {
    QImage image;
    QString error;
};

// Asks the image provider for `source` (as PagePictures::source makes it) at `box`, as the engine would.
Loaded load(PagePictures &pictures, const QString &source, QSize box = {})
{
    const QString prefix = QStringLiteral("image://%1/").arg(PagePictures::kProviderId);
    if (!source.startsWith(prefix))
        return {{}, QStringLiteral("not a page picture: ") + source};
    // Each call makes a fresh provider and owns it, as the engine would. Locals are destroyed in
    // reverse order, so the response goes before the provider that created it.
    std::unique_ptr<QQuickAsyncImageProvider> provider(pictures.makeProvider());
    std::unique_ptr<QQuickImageResponse> response(
        provider->requestImageResponse(source.mid(prefix.size()), box));
    // `wait` counts only signals emitted while it runs, so the response has to finish through the
    // event loop, not inside `requestImageResponse`. After five seconds the load is reported as
    // unfinished instead of hanging the run.
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    if (!finished.wait(5000))
        return {{}, QStringLiteral("never finished")};
    // The caller owns the factory that `textureFactory` returns, hence the unique_ptr. It may be
    // null after a failure, which the next line turns into a null image.
    std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    return {texture ? texture->image() : QImage(), response->errorString()};
}

} // namespace

// Drives the pictures end to end: `source` makes an image address, `load` plays the engine, and a
// fake service answers and records what reached it. Tests then check both the recorded requests
// and the resulting image. Qt Test finds the private slots by itself and feeds each slot from the
// one with the same name plus "_data". `init` and `cleanup` run around each data row, so requests
// and stored tokens don't carry over between rows.
class TestPagePictures : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sourceResolvesAgainstTheBase_data();
    void sourceResolvesAgainstTheBase();
    void refererAlwaysBearerOnlyToTheService_data();
    void refererAlwaysBearerOnlyToTheService();
    void redirectsCarryTheTokenOnlyOnTheService_data();
    void redirectsCarryTheTokenOnlyOnTheService();
    void unauthorizedPictureRenewsOnceAndIsFetchedAgain();
    void refusedRenewalSignsOutAndShowsTheFailure();
    void revisitsAreServedFromTheDiskCache();
    void failuresGiveNoPicture_data();
    void failuresGiveNoPicture();
    void decodedSize_data();
    void decodedSize();
    void picturesAreDecodedAtTheDrawnSize();
    void animationsAreFetchedOnceIntoTheCache();

private:
    // Looks the object up through the current window on each call, so it stays right after a test
    // replaces `m_window`. A reference kept across such a replacement would dangle.
    PagePictures &pictures() { return m_window->pagePictures(); }
    QString base() const { return m_app->config->config().backendBaseUrl; }

    // Declared before `m_window` so that it is destroyed after it, should `cleanup` not have
    // emptied both.
    std::unique_ptr<AppFixture> m_app;
    std::unique_ptr<WindowContext> m_window;
};

void TestPagePictures::init()
{
    m_app = std::make_unique<AppFixture>();
    // The context comes from the fixture, so the fixture must exist first.
    m_window = std::make_unique<WindowContext>(m_app->newContext());
}

void TestPagePictures::cleanup()
{
    // Reverse of `init`: the window goes while the fixture its context came from is still alive.
    m_window.reset();
    m_app.reset();
}

// Each row gives the base, the picture address and the request target that must arrive. For
// example, base "@/pid/" with "api/image/2" has to reach "/pid/api/image/2".
void TestPagePictures::sourceResolvesAgainstTheBase_data()
{
    // "@" stands for the address of a second service the pictures are fetched from.
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("path") << "@"
                          << "/api/pixiv/image/1?p=0" << QByteArray("/api/pixiv/image/1?p=0");
    QTest::newRow("base with a folder") << "@/pid/"
                                        << "api/image/2" << QByteArray("/pid/api/image/2");
    QTest::newRow("absolute stays") << "http://svc.test"
                                    << "@/img/3.jpg" << QByteArray("/img/3.jpg");
    // The escaped slash must stay "%2F" and the plain one must stay "/". Decoding or re-encoding
    // the address on its way through the image source would change one of them.
    QTest::newRow("query characters kept") << "@"
                                           << "/i?u=a%2Fb&x=/c" << QByteArray("/i?u=a%2Fb&x=/c");
}

void TestPagePictures::sourceResolvesAgainstTheBase()
{
    QFETCH(QString, base);
    QFETCH(QString, address);
    QFETCH(QByteArray, target);
    FakeService other;
    QVERIFY(other.start());
    const QString origin = other.baseUrl().toString();
    // `replace` edits the fetched strings in place, so `base` already holds the real origin when
    // it is used again at the end of the test.
    const QString source =
        pictures().source(address.replace(u'@', origin), QStringLiteral("cover"), base.replace(u'@', origin));
    QVERIFY(source.startsWith(QStringLiteral("image://page/cover/")));
    // The result is ignored on purpose: no answer is registered on `other`, and what matters is
    // that exactly one request came in with the right target.
    load(pictures(), source);
    QCOMPARE(other.requests().size(), 1);
    QCOMPARE(other.requests().constFirst().target, target);
    // An empty address gives an empty source instead of resolving to the base itself, so an item
    // without a picture asks for nothing.
    QCOMPARE(pictures().source(QString(), QStringLiteral("cover"), base), QString());
}

// The last two rows differ in storage: "-" leaves the token entry out, while "" stores an empty
// one. Neither may produce an Authorization header, not even a bare "Bearer ".
void TestPagePictures::refererAlwaysBearerOnlyToTheService_data()
{
    QTest::addColumn<QString>("token"); // "-" for none stored
    QTest::addColumn<bool>("onService");
    QTest::addColumn<QByteArray>("authorization");
    QTest::newRow("signed in, service") << "a1" << true << QByteArray("Bearer a1");
    QTest::newRow("signed in, other host") << "a1" << false << QByteArray();
    QTest::newRow("signed out, service") << "-" << true << QByteArray();
    QTest::newRow("empty token, service") << "" << true << QByteArray();
}

void TestPagePictures::refererAlwaysBearerOnlyToTheService()
{
    QFETCH(QString, token);
    QFETCH(bool, onService);
    QFETCH(QByteArray, authorization);
    if (token != u"-")
        m_app->secure.values().insert(QStringLiteral("access_token"), token);
    FakeService other;
    QVERIFY(other.start());
    // The same path is registered on whichever server the row picks, so the rows differ in host
    // and token but not in the picture.
    FakeService &host = onService ? m_app->service : other;
    host.on("GET", "/p/0.png", picture());

    // A relative address resolves to the service through `base()`; the other server needs its full
    // address.
    const QString address = onService ? QStringLiteral("/p/0.png") : other.url("/p/0.png").toString();
    const Loaded loaded = load(pictures(), pictures().source(address, QStringLiteral("cover"), base()));
    QVERIFY2(!loaded.image.isNull(), qPrintable(loaded.error));
    const QList<RecordedRequest> requests = host.requestsTo("/p/0.png");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.constFirst().header("Referer"), QByteArray("https://www.pixiv.net/"));
    QCOMPARE(requests.constFirst().header("Authorization"), authorization);
    // A picture, not the client's default JSON.
    QCOMPARE(requests.constFirst().header("Accept"), QByteArray("image/*"));
}

// `hops` and `carriesToken` are read in parallel, one character per hop. With "SO" and "10", the
// service sees the token at /hop/0 and redirects to /hop/1 on the other port, which must see none.
void TestPagePictures::redirectsCarryTheTokenOnlyOnTheService_data()
{
    // A chain of hosts the picture is fetched through: S the service, O another port of the same host,
    // L the service's port under another host name. Every hop but the last answers `status`.
    QTest::addColumn<QString>("hops");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("carriesToken"); // per hop
    QTest::newRow("301 to another port") << "SO" << 301 << "10";
    QTest::newRow("302 to another port") << "SO" << 302 << "10";
    QTest::newRow("307 to another port") << "SO" << 307 << "10";
    QTest::newRow("308 to another port") << "SO" << 308 << "10";
    QTest::newRow("302 to another host name") << "SL" << 302 << "10";
    QTest::newRow("within the service") << "SSS" << 307 << "111";
    // Leaving the service drops the token for the rest of the chain: the third hop is the service
    // again, yet it must get no Authorization header.
    QTest::newRow("away and back") << "SOS" << 302 << "100";
}

void TestPagePictures::redirectsCarryTheTokenOnlyOnTheService()
{
    QFETCH(QString, hops);
    QFETCH(int, status);
    QFETCH(QString, carriesToken);
    m_app->secure.values().insert(QStringLiteral("access_token"), QStringLiteral("a1"));
    FakeService other;
    QVERIFY(other.start());
    // "L" maps to the service too, because it is the same server reached under another name; only
    // the URL differs.
    const auto hostOf = [&](QChar hop) -> FakeService & { return hop == u'O' ? other : m_app->service; };
    const auto urlOf = [&](int i) {
        const QString path = QStringLiteral("/hop/%1").arg(i);
        if (hops[i] == u'O')
            return other.url(path);
        QUrl url(base() + path);
        if (hops[i] == u'L')
            url.setHost(url.host() == u"localhost" ? QStringLiteral("127.0.0.1") : QStringLiteral("localhost"));
        return url;
    };
    for (int i = 0; i < hops.size(); ++i) {
        const bool last = i + 1 == hops.size();
        // The index in the path keeps hops apart when one server appears several times. In "SOS"
        // the service answers /hop/0 and /hop/2, and each must be seen exactly once.
        hostOf(hops[i]).on("GET", QStringLiteral("/hop/%1").arg(i),
                           last ? picture()
                                : FakeResponse::empty(status).withHeader("Location", urlOf(i + 1).toEncoded()));
    }

    const Loaded loaded = load(pictures(), pictures().source("/hop/0", "cover", base()));
    QVERIFY2(!loaded.image.isNull(), qPrintable(loaded.error));
    for (int i = 0; i < hops.size(); ++i) {
        const QList<RecordedRequest> seen = hostOf(hops[i]).requestsTo(QStringLiteral("/hop/%1").arg(i));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.constFirst().header("Authorization"),
                 carriesToken[i] == u'1' ? QByteArray("Bearer a1") : QByteArray());
    }
}

void TestPagePictures::unauthorizedPictureRenewsOnceAndIsFetchedAgain()
{
    m_app->storeSession();
    // The queued 401 answers the first request and the standing answer on the next line serves the
    // repeat, so the picture can only load if it is fetched a second time.
    m_app->service.enqueue("GET", "/p/0.png", FakeResponse::json(401, AppFixture::failure("expired")));
    m_app->service.on("GET", "/p/0.png", picture());
    QJsonObject renewed = AppFixture::tokens();
    renewed.insert("token", "a2");
    renewed.insert("refreshToken", "r2");
    m_app->service.on("POST", "/api/auth/refresh", FakeResponse::json(200, AppFixture::ok(renewed)));

    const Loaded loaded = load(pictures(), pictures().source("/p/0.png", "cover", base()));
    QVERIFY2(!loaded.image.isNull(), qPrintable(loaded.error));
    const QList<RecordedRequest> requests = m_app->service.requestsTo("/p/0.png");
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).header("Authorization"), QByteArray("Bearer old-access"));
    // The repeat must carry the token from the renewal answer, not the one that was just refused.
    QCOMPARE(requests.at(1).header("Authorization"), QByteArray("Bearer a2"));
    QCOMPARE(requests.at(1).header("Referer"), QByteArray("https://www.pixiv.net/"));
    QCOMPARE(m_app->service.count("POST", "/api/auth/refresh"), 1);
    // The renewal has to send the stored refresh token, which is the one `storeSession` put there.
    QCOMPARE(m_app->service.requestsTo("/api/auth/refresh").constFirst().jsonBody().value("refreshToken"),
             QJsonValue("old-refresh"));
}

// Here the renewal itself is answered with 401. The picture must not be asked for again, since
// there is no new token to send, and both stored tokens must be gone afterwards.
void TestPagePictures::refusedRenewalSignsOutAndShowsTheFailure()
{
    m_app->storeSession();
    m_app->service.on("GET", "/p/0.png", FakeResponse::json(401, AppFixture::failure("expired")));
    m_app->service.on("POST", "/api/auth/refresh", FakeResponse::json(401, AppFixture::failure("revoked")));

    const Loaded loaded = load(pictures(), pictures().source("/p/0.png", "cover", base()));
    QVERIFY(loaded.image.isNull());
    QCOMPARE(m_app->service.count("GET", "/p/0.png"), 1);
    QCOMPARE(m_app->service.count("POST", "/api/auth/refresh"), 1);
    QVERIFY(!m_app->secure.values().contains("access_token"));
    QVERIFY(!m_app->secure.values().contains("refresh_token"));
}

void TestPagePictures::revisitsAreServedFromTheDiskCache()
{
    m_app->secure.values().insert(QStringLiteral("access_token"), QStringLiteral("a1"));
    m_app->service.on("GET", "/p/0.png", picture(40, 60));
    // This source is reused after the restart below, so the last load repeats the first one
    // exactly.
    const QString tile = pictures().source("/p/0.png", "cover", base());
    QVERIFY(!load(pictures(), tile, {20, 20}).image.isNull());
    QCOMPARE(m_app->service.count("GET", "/p/0.png"), 1);

    // The viewer on the same page, at another size and fit; then the artwork again after a restart.
    QVERIFY(!load(pictures(), pictures().source("/p/0.png", "contain", base()), {400, 300}).image.isNull());
    // A new window context drops whatever the old one held in memory, so the load after it can be
    // served without a request only from disk.
    m_window.reset();
    m_window = std::make_unique<WindowContext>(m_app->newContext());
    QVERIFY(!load(pictures(), tile, {20, 20}).image.isNull());
    QCOMPARE(m_app->service.count("GET", "/p/0.png"), 1);
}

void TestPagePictures::failuresGiveNoPicture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("error status") << "/p/404.png" << 404 << QByteArray("{}");
    // Sent as image/png with status 200 like a good picture, so the failure has to come from
    // decoding the body and not from the headers.
    QTest::newRow("not a picture") << "/p/text.png" << 200 << QByteArray("<html>hello</html>");
    // A PNG starts with an 8-byte signature and a 25-byte header chunk, 33 bytes in all. Cutting
    // at 30 ends the data inside that chunk, before any pixels.
    QTest::newRow("truncated picture") << "/p/cut.png" << 200 << png(40, 60).left(30);
    // The empty path selects the branch with an unused port; status and body are not read for this
    // row.
    QTest::newRow("nothing listens") << "" << 0 << QByteArray();
}

void TestPagePictures::failuresGiveNoPicture()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QString address;
    if (path.isEmpty()) {
        address = QStringLiteral("http://127.0.0.1:%1/p/0.png").arg(FakeService::unusedPort());
    } else {
        m_app->service.on("GET", path, FakeResponse::bytes(status, body, "image/png"));
        address = path;
    }
    const Loaded loaded = load(pictures(), pictures().source(address, "cover", base()));
    QVERIFY(loaded.image.isNull());
    // Each kind of failure must also leave a text, because a null image alone would not tell the
    // caller why.
    QVERIFY(!loaded.error.isEmpty());
}

// Cover takes the larger of the two scales and contain the smaller. For 1200x1800 in 200x200 these
// are 1/6, giving 200x300, and 1/9, giving 133.3x200. The expected 134 shows that fractions round
// up.
void TestPagePictures::decodedSize_data()
{
    QTest::addColumn<QSize>("original");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<bool>("cover");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("cover, tall into square")
        << QSize(1200, 1800) << QSize(200, 200) << true << QSize(200, 300);
    QTest::newRow("contain, tall into square")
        << QSize(1200, 1800) << QSize(200, 200) << false << QSize(134, 200);
    QTest::newRow("cover, wide into tall") << QSize(1800, 1200) << QSize(200, 278) << true << QSize(417, 278);
    QTest::newRow("never enlarged") << QSize(100, 150) << QSize(400, 400) << true << QSize(100, 150);
    // A zero side leaves that direction free, so the other side alone sets the scale: 250/1000 is
    // 1/4, and 500 becomes 125.
    QTest::newRow("width only") << QSize(1000, 500) << QSize(250, 0) << true << QSize(250, 125);
    QTest::newRow("height only") << QSize(1000, 500) << QSize(0, 100) << false << QSize(200, 100);
    QTest::newRow("no box") << QSize(1000, 500) << QSize() << true << QSize(1000, 500);
    // The scale is 10/10000, which would make the height 0.01. It has to come out as 1, since an
    // image with a zero side is null.
    QTest::newRow("tiny result stays a pixel") << QSize(10000, 10) << QSize(10, 0) << false << QSize(10, 1);
}

void TestPagePictures::decodedSize()
{
    QFETCH(QSize, original);
    QFETCH(QSize, box);
    QFETCH(bool, cover);
    QFETCH(QSize, expected);
    QCOMPARE(decodedPictureSize(original, box, cover ? PictureFit::Cover : PictureFit::Contain), expected);
}

void TestPagePictures::picturesAreDecodedAtTheDrawnSize()
{
    m_app->service.on("GET", "/p/big.png", picture(1200, 1800));
    const Loaded tile = load(pictures(), pictures().source("/p/big.png", "cover", base()), {150, 208});
    // Cover in 150x208 gives scales of 0.125 and about 0.116. The larger wins, so 1200x1800
    // becomes 150x225 and the height overflows the box.
    QCOMPARE(tile.image.size(), QSize(150, 225));
    // No box is passed, so the picture must come back at its full size.
    const Loaded full = load(pictures(), pictures().source("/p/big.png", "contain", base()));
    QCOMPARE(full.image.size(), QSize(1200, 1800));
}

void TestPagePictures::animationsAreFetchedOnceIntoTheCache()
{
    m_app->secure.values().insert(QStringLiteral("access_token"), QStringLiteral("tok"));
    // An address of this run only: the cache folder outlives the test.
    const QString address = QStringLiteral("/anim/%1").arg(QRandomGenerator::global()->generate64());
    // The explicit length of 16 is needed because the literal contains zero bytes; without it the
    // array would end after the fifth byte.
    const QByteArray webp = QByteArray("RIFF\x10\0\0\0WEBPVP8X", 16) + QByteArray(64, 'a');
    m_app->service.on("GET", address, FakeResponse::bytes(200, webp, "image/webp"));
    m_app->service.on("GET", "/anim/missing", FakeResponse::json(404, AppFixture::failure("没有这张图")));
    // Both spies are set up before the first fetch, so no signal can be missed however early it is
    // sent.
    QSignalSpy ready(&pictures(), &PagePictures::animationReady);
    QSignalSpy failed(&pictures(), &PagePictures::animationFailed);

    const int first = pictures().fetchAnimation(address, base());
    QTRY_COMPARE(ready.size(), 1);
    // The number returned by `fetchAnimation` comes back as the first signal argument, which is
    // how a caller matches an answer to its request.
    QCOMPARE(ready[0][0].toInt(), first);
    const QString file = ready[0][1].toUrl().toLocalFile();
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), webp);
    QCOMPARE(m_app->service.requestsTo(address).constFirst().header("Authorization"), QByteArray("Bearer tok"));

    // Asked again: the file is there, nothing is fetched.
    const int second = pictures().fetchAnimation(address, base());
    // A cached file is still announced by the signal, under the new call's own number, so callers
    // handle both cases the same way.
    QTRY_COMPARE(ready.size(), 2);
    QCOMPARE(ready[1][0].toInt(), second);
    QCOMPARE(ready[1][1].toUrl().toLocalFile(), file);
    QCOMPARE(m_app->service.count("GET", address), 1);

    // A refused fetch leaves no file of its own; an address that is not on the web is not fetched.
    const QStringList before = QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    const int missing = pictures().fetchAnimation("/anim/missing", base());
    const int local = pictures().fetchAnimation("file:///etc/hostname", base());
    QTRY_COMPARE(failed.size(), 2);
    // The file address was asked for second but must fail first: it is turned down without a
    // request, while the 404 needs a round trip. The outer parentheses keep the macro from
    // splitting its arguments at the commas inside the braces.
    QCOMPARE((QList<int>{failed[0][0].toInt(), failed[1][0].toInt()}), (QList<int>{local, missing}));
    QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden), before);
}

// Supplies `main` with the application object whose event loop the waits above depend on. The
// include after it is needed because a class with Q_OBJECT is declared in this .cpp, not in a
// header.
QTEST_MAIN(TestPagePictures)
#include "tst_page_pictures.moc"
