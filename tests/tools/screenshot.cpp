// Renders the application window into PNG files, signed out against the in-process fake service, so
// that the pictures do not depend on the network or on a stored session.
//
// Usage: veltopid-screenshot DIR
#include "features/auth/auth_controller.h"
#include "support/app_fixture.h"
#include "support/coro_wait.h"
#include "support/test_env.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(VeltoPidPlugin)

namespace {

// Long enough for the drawer (420 ms), page transitions (300 ms) and image loading to finish.
constexpr int settleMs = 900;

bool shoot(QQuickWindow *window, const QDir &dir, const QString &name)
{
    QTest::qWait(settleMs);
    const QImage image = window->grabWindow();
    const QString path = dir.filePath(name);
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "screenshot: could not write %s\n", qPrintable(path));
        return false;
    }
    std::fprintf(stderr, "screenshot: %s (%dx%d)\n", qPrintable(path), image.width(), image.height());
    return true;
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

    bool ok = true;
    window->resize(1280, 800);
    ok &= shoot(window, dir, QStringLiteral("wide.png"));

    window->resize(800, 800);
    ok &= shoot(window, dir, QStringLiteral("narrow.png"));
    QMetaObject::invokeMethod(shell, "toggleDrawer");
    ok &= shoot(window, dir, QStringLiteral("narrow-drawer.png"));
    QMetaObject::invokeMethod(shell, "toggleDrawer");
    QTest::qWait(settleMs);

    window->resize(1280, 800);
    QTest::qWait(settleMs);
    QMetaObject::invokeMethod(window, "openLogin");
    ok &= shoot(window, dir, QStringLiteral("login.png"));

    return ok ? 0 : 1;
}
