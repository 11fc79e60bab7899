// Renders the application window into PNG files against the in-process fake service, so that the
// pictures do not depend on the network or on a stored session: first signed out (the shell and the
// login page), then signed in with a sample artwork (the home screen, the download banner, the viewer).
//
// Usage: veltopid-screenshot DIR
#include "features/auth/auth_controller.h"
#include "features/downloads/download_controller.h"
#include "features/home/resolve_controller.h"
#include "support/app_fixture.h"
#include "support/coro_wait.h"
#include "support/sample_artwork.h"
#include "support/test_env.h"

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(VeltoPidPlugin)

namespace {

// Long enough for the drawer (420 ms), page transitions (300 ms) and image loading to finish.
constexpr int settleMs = 900;

class Shooter {
public:
    Shooter(QQuickWindow *window, QDir dir)
        : m_window(window)
        , m_dir(std::move(dir))
    {}

    bool shoot(const QString &name, int settle = settleMs)
    {
        QTest::qWait(settle);
        const QImage image = m_window->grabWindow();
        const QString path = m_dir.filePath(name);
        if (image.isNull() || !image.save(path)) {
            std::fprintf(stderr, "screenshot: could not write %s\n", qPrintable(path));
            m_ok = false;
            return false;
        }
        std::fprintf(stderr, "screenshot: %s (%dx%d)\n", qPrintable(path), image.width(), image.height());
        return true;
    }

    void resize(int width, int height)
    {
        m_window->resize(width, height);
        QTest::qWait(settleMs);
    }

    // Searches the visual tree: items made by loaders and repeaters are not QObject children.
    QQuickItem *find(const QString &name) const
    {
        QQuickItem *item = findIn(m_window->contentItem(), name);
        if (!item)
            std::fprintf(stderr, "screenshot: no item named %s\n", qPrintable(name));
        return item;
    }

    void click(QQuickItem *item)
    {
        if (!item)
            return;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
    }

    void key(Qt::Key key) { QTest::keyClick(m_window, key); }
    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(m_window, c.toLatin1());
    }
    // Moves the pointer off every control, so that nothing shows its hover state.
    // Under X the server's own pointer decides what is hovered, so that one is moved too.
    void rest()
    {
        const QPoint corner(m_window->width() - 2, m_window->height() - 2);
        QCursor::setPos(m_window->mapToGlobal(corner));
        QTest::mouseMove(m_window, corner);
    }

    bool ok() const { return m_ok; }
    QQuickWindow *window() const { return m_window; }

private:
    static QQuickItem *findIn(QQuickItem *parent, const QString &name)
    {
        for (QQuickItem *child : parent->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem *found = findIn(child, name))
                return found;
        }
        return nullptr;
    }

    QQuickWindow *m_window;
    QDir m_dir;
    bool m_ok = true;
};

void signedOutScenes(Shooter &shot, AppFixture &fixture, QObject *shell)
{
    shot.resize(1280, 800);
    shot.shoot(QStringLiteral("wide.png"));

    shot.resize(800, 800);
    shot.shoot(QStringLiteral("narrow.png"));
    QMetaObject::invokeMethod(shell, "toggleDrawer");
    shot.shoot(QStringLiteral("narrow-drawer.png"));
    QMetaObject::invokeMethod(shell, "toggleDrawer");
    QTest::qWait(settleMs);

    shot.resize(1280, 800);
    QMetaObject::invokeMethod(shot.window(), "openLogin");
    // The page closes by itself when the user signs in.
    shot.shoot(QStringLiteral("login.png"));

    // Quick login without the main application: the sign-in page opened in the browser instead.
    fixture.serveConfig({{"ssoAuthorizeUrl", "https://acct.example/auth/sso/authorize"}});
    fixture.opener.refusedSchemes = {QStringLiteral("veltoacg")};
    shot.click(shot.find(QStringLiteral("quickLoginButton")));
    shot.rest();
    shot.shoot(QStringLiteral("login-browser.png"));
}

void homeScenes(Shooter &shot, AppFixture &fixture, const QString &folder)
{
    const QJsonObject artwork = sample::artwork(QStringLiteral("100003"), 12);
    sample::serve(fixture.service, artwork);
    fixture.service.on("POST", "/auth/login", FakeResponse::json(200, AppFixture::ok(AppFixture::tokens())));
    fixture.service.on(
        "GET", "/api/auth/me",
        FakeResponse::json(200, AppFixture::ok(QJsonObject{{"mainUser", AppFixture::tokens()["user"]}})));
    AppContext &context = fixture.context();
    testing::wait(context.authControllerProvider().login(QStringLiteral("demo"), QStringLiteral("pw"), true));

    shot.resize(1280, 800);
    shot.click(shot.find(QStringLiteral("searchField")));
    shot.type(QStringLiteral("https://www.pixiv.net/artworks/100003"));
    shot.key(Qt::Key_Return);
    shot.rest();
    shot.shoot(QStringLiteral("home-wide.png"), 1500);

    shot.resize(800, 900);
    shot.shoot(QStringLiteral("home-narrow.png"), 1500);

    // A save that runs: the originals are held back until the picture is taken.
    shot.resize(1280, 800);
    fixture.folders.setFolder(folder);
    const QJsonArray pages = artwork.value("pages").toArray();
    for (int i = 0; i < pages.size(); ++i) {
        const QString path = pages.at(i).toObject().value("downloadUrl").toString();
        fixture.service.on(
            "GET", path,
            i < 4 ? FakeResponse::bytes(200, sample::picture(60, 90, i, "PNG"), "image/png")
                  : FakeResponse::bytes(200, sample::picture(60, 90, i, "PNG"), "image/png").held());
    }
    if (QQuickItem *save = shot.find(QStringLiteral("saveAllButton")))
        shot.click(save);
    shot.shoot(QStringLiteral("download-running.png"), 1200);
    fixture.service.releaseHeld();
    QTest::qWaitFor([&] { return !context.downloadProvider().state().isDownloading; }, 30000);
    QTest::qWait(settleMs);

    // A save of the first five pages where two fail.
    for (int i = 0; i < pages.size(); ++i) {
        const QString path = pages.at(i).toObject().value("downloadUrl").toString();
        fixture.service.on("GET", path,
                           i == 1 || i == 3
                               ? FakeResponse::json(500, AppFixture::failure(QStringLiteral("服务暂不可用")))
                               : FakeResponse::bytes(200, sample::picture(60, 90, i, "PNG"), "image/png"));
    }
    PixivArtwork five = PixivArtwork::fromJson(artwork);
    five.pages = five.pages.mid(0, 5);
    testing::wait(context.downloadProvider().downloadAll(PixivArtwork::fromJson(artwork), five.pages));
    shot.rest();
    shot.shoot(QStringLiteral("download-failed.png"));

    // The viewer on the third page.
    if (QQuickItem *tile = shot.find(QStringLiteral("pageTile2")))
        shot.click(tile);
    shot.shoot(QStringLiteral("viewer.png"), 1500);
    shot.key(Qt::Key_Escape);
    QTest::qWait(settleMs);
}

} // namespace

int main(int argc, char **argv)
{
    testenv::isolate();
    QGuiApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: veltopid-screenshot DIR\n");
        return 2;
    }
    QDir dir(app.arguments().at(1));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "screenshot: cannot create %s\n", qPrintable(dir.path()));
        return 1;
    }
    QTemporaryDir downloads;

    AppFixture fixture;
    AppContext &context = fixture.newContext();
    testing::wait(context.authControllerProvider().restored());

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    context.prepareEngine(engine);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/VeltoPid/app/qml/Main.qml")));
    auto *window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    QObject *shell = window ? window->findChild<QObject *>(QStringLiteral("appShell")) : nullptr;
    if (!shell) {
        std::fprintf(stderr, "screenshot: the window did not load\n");
        return 1;
    }
    if (!QTest::qWaitForWindowExposed(window))
        std::fprintf(stderr, "screenshot: the window was not exposed\n");

    Shooter shot(window, dir);
    shot.rest();
    signedOutScenes(shot, fixture, shell);
    homeScenes(shot, fixture, downloads.path());
    return shot.ok() ? 0 : 1;
}
