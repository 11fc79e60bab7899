// Start-up: command-line options, the window with the settled configuration, and deep links from the
// start arguments and from a second start of the application.
#include "app/app_context.h"
#include "app/app_root.h"
#include "app/deep_link_source.h"
#include "app/renderer_choice.h"
#include "app/startup_options.h"
#include "app/window_context.h"
#include "core/config/app_config_service.h"
#include "core/platform/platform_services.h"
#include "core/storage/secure_store.h"
#include "features/auth/auth_controller.h"
#include "support/fake_service.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <memory>

// Pulls the statically linked QML plugin into the test program; nothing else refers to it, so
// without this its QML types could be missing when a root loads.
Q_IMPORT_QML_PLUGIN(VeltoPidPlugin)

namespace {
// The root's tests are about the window and its links; the user's keychain stays out of them.
AppContextOptions offlineOptions()
{
    // The options carry only the addresses of these two, so they are static to outlive every
    // context built from them. All tests share them, and whatever one test stores is there for the
    // next.
    static MemorySecureStore secure;
    static FixedFolderChooser folders;
    AppContextOptions options;
    options.secureStore = &secure;
    options.folderChooser = &folders;
    return options;
}
} // namespace

// Each slot ending in _data fills a table, and the slot of the same name then runs once per row.
// The slots without a table build the real service, contexts and root in the order the application
// needs them.
class TestApp : public QObject {
    Q_OBJECT

private slots:
    void configOverride_data();
    void configOverride();
    void startLinkFromArguments_data();
    void startLinkFromArguments();
    void helpAndVersion_data();
    void helpAndVersion();
    void windowOpensWithBuiltInConfigWhenRefused();
    void startLinkReachesHandler();
    void secondStartHandsItsLinkOver();
    void secondStartWithoutLinkActivates();
    void startsDuringTheStartupWaitAreKept();
    void softwareRendererWhereOpenGlCanOnlyBeSoftware_data();
    void softwareRendererWhereOpenGlCanOnlyBeSoftware();
};

// The address parse() must fall back to. It is only compared as text in these tests and never
// fetched.
static const QUrl kDefault(QStringLiteral("https://default.example/veltopid.txt"));

void TestApp::configOverride_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("warnings");

    // Rows that expect this default either give no address at all, with no warning, or give a
    // refused one, with exactly one warning.
    const QString d = kDefault.toString();
    QTest::newRow("none") << QStringList{} << "" << d << 0;
    QTest::newRow("https option") << QStringList{"--config-url", "https://cfg.example/veltopid.txt"} << ""
                                  << "https://cfg.example/veltopid.txt" << 0;
    QTest::newRow("option with =") << QStringList{"--config-url=http://localhost:3011/veltopid.txt"} << ""
                                   << "http://localhost:3011/veltopid.txt" << 0;
    QTest::newRow("loopback range") << QStringList{"--config-url", "http://127.8.0.1:3011/veltopid.txt"} << ""
                                    << "http://127.8.0.1:3011/veltopid.txt" << 0;
    QTest::newRow("ipv6 loopback") << QStringList{"--config-url", "http://[::1]:3011/veltopid.txt"} << ""
                                   << "http://[::1]:3011/veltopid.txt" << 0;
    // A private address still means traffic over the network, so plain http is refused just as for
    // a public host.
    QTest::newRow("plain http to the network refused")
        << QStringList{"--config-url", "http://192.168.1.9/veltopid.txt"} << "" << d << 1;
    QTest::newRow("other scheme refused")
        << QStringList{"--config-url", "file:///tmp/veltopid.txt"} << "" << d << 1;
    QTest::newRow("missing value") << QStringList{"--config-url"} << "" << d << 1;
    QTest::newRow("environment") << QStringList{} << "https://env.example/veltopid.txt"
                                 << "https://env.example/veltopid.txt" << 0;
    QTest::newRow("option beats environment")
        << QStringList{"--config-url", "https://cli.example/veltopid.txt"}
        << "https://env.example/veltopid.txt"
        << "https://cli.example/veltopid.txt" << 0;
    // The variable passes the same check as the option: plain http to a remote host falls back to
    // the default with a warning.
    QTest::newRow("refused environment") << QStringList{} << "http://evil.example/veltopid.txt" << d << 1;
}

void TestApp::configOverride()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environment);
    // Starts out empty instead of copying the system's, so a VELTOPID_CONFIG_URL set on the
    // developer's machine cannot change a row. An empty column leaves the variable unset.
    QProcessEnvironment env;
    if (!environment.isEmpty())
        env.insert("VELTOPID_CONFIG_URL", environment);
    // The first entry takes the place of the program name, as in a real argument list; the
    // arguments under test begin after it.
    const StartupOptions options = StartupOptions::parse(QStringList{"veltopid"} + arguments, env, kDefault);
    QTEST(options.configUrl.toString(), "expected");
    QTEST(int(options.warnings.size()), "warnings");
    // The address given to an option is never mistaken for a start link.
    QVERIFY(!options.initialLink);
}

void TestApp::startLinkFromArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("callback") << QStringList{"veltopid://auth/callback?code=c&state=s"}
                              << "veltopid://auth/callback?code=c&state=s";
    QTest::newRow("empty and blank texts dropped")
        << QStringList{"", "   ", "veltopid://x"} << "veltopid://x";
    // "plain" has no scheme and is passed over. The https address comes next and is taken,
    // although a veltopid link follows it.
    QTest::newRow("first link wins, any scheme")
        << QStringList{"plain", "https://a.example", "veltopid://b"} << "https://a.example";
    QTest::newRow("no link") << QStringList{"", "word"} << "";
    QTest::newRow("option value skipped")
        << QStringList{"--config-url", "https://c.example", "veltopid://d"} << "veltopid://d";
}

void TestApp::startLinkFromArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    const StartupOptions options = StartupOptions::parse(QStringList{"veltopid"} + arguments, {}, kDefault);
    // A missing link is compared as an empty string, which is what the "no link" row expects.
    QCOMPARE(options.initialLink ? options.initialLink->toString() : QString(), expected);
}

void TestApp::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");
    QTest::newRow("nothing") << QStringList{} << false << false;
    QTest::newRow("--help") << QStringList{"--help"} << true << false;
    QTest::newRow("-h") << QStringList{"-h"} << true << false;
    QTest::newRow("--version") << QStringList{"--version"} << false << true;
    QTest::newRow("after a link") << QStringList{"veltopid://x", "--version"} << false << true;
    // An option's value is a value, even when it looks like an option.
    QTest::newRow("as the address given") << QStringList{"--config-url", "--help"} << false << false;
    // Only a whole argument counts as an option; the same text inside a link stays part of the
    // link.
    QTest::newRow("in a link") << QStringList{"veltopid://x?--help"} << false << false;
}

void TestApp::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, help);
    QFETCH(bool, version);
    const StartupOptions options = StartupOptions::parse(QStringList{"veltopid"} + arguments, {}, kDefault);
    QCOMPARE(options.help, help);
    QCOMPARE(options.version, version);
    // --help and --version are never a start link.
    if (help || version)
        QVERIFY(!options.initialLink || !options.initialLink->toString().startsWith(u"--"));
}

void TestApp::windowOpensWithBuiltInConfigWhenRefused()
{
    // Clears any configuration cached by an earlier run, which could otherwise turn up where the
    // built-in one is expected.
    QSettings().remove(AppConfigService::kCacheKey);
    // The product's own limits: a refused connection must not wait for them.
    AppConfigService service(
        QUrl(QStringLiteral("http://127.0.0.1:%1/veltopid.txt").arg(FakeService::unusedPort())));
    DeepLinkSource links(QStringLiteral("veltopid-test-refused"));
    // Declared outside the callback so that they live on after it, and in the order they depend on
    // each other: they are destroyed in reverse, the root before the contexts it was built on.
    std::unique_ptr<AppContext> context;
    std::unique_ptr<WindowContext> windowContext;
    std::unique_ptr<AppRoot> root;
    // The window is built only once the refresh has finished, whether or not it got an answer. A
    // failing QVERIFY in here leaves just the lambda; the test itself goes on to the wait below.
    QCoro::connect(service.refresh(), this, [&](const AppRemoteConfig &) {
        context = std::make_unique<AppContext>(service, offlineOptions());
        windowContext = std::make_unique<WindowContext>(*context);
        root = std::make_unique<AppRoot>(*windowContext, links);
        QVERIFY(root->load());
    });
    // The time limit is part of what is tested. The check of root comes first because it is null
    // until the callback has run.
    QTRY_VERIFY_WITH_TIMEOUT(root && root->window(), 4000);

    QCOMPARE(service.config(), AppRemoteConfig::fallback());
    // Spelt out beside the comparison with fallback(), so that a change to the built-in values
    // themselves also shows up here.
    QCOMPARE(service.config().backendBaseUrl, QStringLiteral("http://127.0.0.1:3011"));
    QCOMPARE(service.config().loginUrl, QString());
    QQuickWindow *window = root->window();
    QCOMPARE(window->title(), QStringLiteral("VeltoPID"));
    QCOMPARE(window->color(), QColor(Qt::black));
    QVERIFY(window->isVisible());
}

void TestApp::startLinkReachesHandler()
{
    AppConfigService service(QUrl(QStringLiteral("https://unused.example")));
    AppContext context(service, offlineOptions());
    WindowContext windowContext(context);
    DeepLinkSource links(QStringLiteral("veltopid-test-start"));
    // Set before any root exists: the link has to wait in the source until load() passes it on.
    links.setInitialLink(QUrl(QStringLiteral("veltopid://auth/callback?code=abc&state=xyz")));
    AppRoot root(windowContext, links);
    // The spy must be in place before load(), because the signal is emitted during that call. The
    // count is checked straight afterwards, without running the event loop.
    QSignalSpy spy(&root, &AppRoot::deepLinkReceived);
    QVERIFY(root.load());
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy[0][0].toUrl(), QUrl(QStringLiteral("veltopid://auth/callback?code=abc&state=xyz")));
    // The controller got it: no quick login was started, so the callback is refused.
    QTRY_COMPARE(context.authControllerProvider().state().error, AuthController::kInvalidCallback);

    // Without a start link nothing is forwarded.
    DeepLinkSource none(QStringLiteral("veltopid-test-none"));
    // A second root on the same window context, so the only difference from the first is the
    // missing link.
    AppRoot plain(windowContext, none);
    QSignalSpy plainSpy(&plain, &AppRoot::deepLinkReceived);
    QVERIFY(plain.load());
    QCOMPARE(plainSpy.size(), 0);
}

void TestApp::secondStartHandsItsLinkOver()
{
    AppConfigService service(QUrl(QStringLiteral("https://unused.example")));
    AppContext context(service, offlineOptions());
    WindowContext windowContext(context);
    // The same per-user name a real start computes; the test's runtime folder is private to this run.
    DeepLinkSource links;
    // Must come before the second process starts. With nobody listening that process would start
    // normally and keep running instead of exiting.
    QVERIFY(links.listen());
    AppRoot root(windowContext, links);
    QSignalSpy spy(&root, &AppRoot::deepLinkReceived);
    QVERIFY(root.load());

    QProcess second;
    // The empty argument ahead of the link has to be skipped by the real program as well, not just
    // by parse().
    second.start(QStringLiteral(VELTOPID_APP_PATH),
                 {QStringLiteral(""), QStringLiteral("veltopid://auth/callback?code=c2&state=s2")});
    QVERIFY(second.waitForStarted());
    // The running instance must keep serving its event loop while the second start talks to it.
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 10000);
    // Checked apart from the exit code, so that a crash is not taken for a normal end.
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(spy[0][0].toUrl(), QUrl(QStringLiteral("veltopid://auth/callback?code=c2&state=s2")));
    QTRY_COMPARE(context.authControllerProvider().state().error, AuthController::kInvalidCallback);
}

void TestApp::secondStartWithoutLinkActivates()
{
    DeepLinkSource links(QStringLiteral("veltopid-test-activate"));
    QVERIFY(links.listen());
    // Both signals are watched, since a start without a link must raise one of them and not the
    // other.
    QSignalSpy links_(&links, &DeepLinkSource::linkReceived);
    QSignalSpy activation(&links, &DeepLinkSource::activationRequested);
    // True means that a listening instance took the message. The signal itself comes later through
    // the event loop, hence the waiting comparison that follows.
    QVERIFY(DeepLinkSource::handOver(links.serverName(), std::nullopt));
    QTRY_COMPARE(activation.size(), 1);
    QCOMPARE(links_.size(), 0);
    // Nobody listening: the caller starts normally.
    QVERIFY(!DeepLinkSource::handOver(QStringLiteral("veltopid-test-nobody"), std::nullopt));
}

void TestApp::startsDuringTheStartupWaitAreKept()
{
    // As at start-up: listening and holding while the configuration is awaited, no window yet.
    DeepLinkSource links(QStringLiteral("veltopid-test-waiting"));
    QVERIFY(links.listen());
    links.hold();
    QSignalSpy activation(&links, &DeepLinkSource::activationRequested);
    // Two starts arrive while the source is held, one with a link and one without, so that both
    // kinds have to be kept.
    QVERIFY(DeepLinkSource::handOver(links.serverName(), QUrl("veltopid://auth/callback?code=w&state=w")));
    QVERIFY(DeepLinkSource::handOver(links.serverName(), std::nullopt));
    // There is no event to wait for when nothing should happen. The loop runs for 200 ms instead,
    // giving both messages time to arrive and a premature activation time to show.
    QTest::qWait(200);
    QCOMPARE(activation.size(), 0);

    AppConfigService service(QUrl(QStringLiteral("https://unused.example")));
    AppContext context(service, offlineOptions());
    WindowContext windowContext(context);
    AppRoot root(windowContext, links);
    QSignalSpy received(&root, &AppRoot::deepLinkReceived);
    // Nothing here releases the hold explicitly; load() has to do it and deliver what was kept
    // before it returns.
    QVERIFY(root.load());
    QCOMPARE(received.size(), 1);
    QCOMPARE(received[0][0].toUrl(), QUrl("veltopid://auth/callback?code=w&state=w"));
    // Two starts were held, and what comes out is one link and one activation.
    QCOMPARE(activation.size(), 1);
    QTRY_COMPARE(context.authControllerProvider().state().error, AuthController::kInvalidCallback);

    // From then on, straight through.
    QVERIFY(DeepLinkSource::handOver(links.serverName(), std::nullopt));
    // The spy keeps its earlier entry, so this one more start brings the count from 1 to 2.
    QTRY_COMPARE(activation.size(), 2);
}

void TestApp::softwareRendererWhereOpenGlCanOnlyBeSoftware_data()
{
    // The machine's device nodes (made as files under a stand-in for /dev), its environment, the choice.
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("software");

    const QStringList none;
    const QStringList render{QStringLiteral("dri/renderD128")};
    QTest::newRow("no graphics device") << none << none << true;
    // The trailing slash asks for a folder without a file in it: the folder alone does not count
    // as a device.
    QTest::newRow("an empty dri folder") << QStringList{QStringLiteral("dri/")} << none << true;
    QTest::newRow("a render node") << render << none << false;
    QTest::newRow("a card only") << QStringList{QStringLiteral("dri/card0")} << none << false;
    QTest::newRow("NVIDIA's node") << QStringList{QStringLiteral("nvidia0")} << none << false;
    // The control node alone says nothing about a usable card, so it must not count the way
    // "nvidia0" does above.
    QTest::newRow("NVIDIA's control node only") << QStringList{QStringLiteral("nvidiactl")} << none << true;
    QTest::newRow("the GPU Windows lends to Linux") << QStringList{QStringLiteral("dxg")} << none << false;
    QTest::newRow("Mesa told to draw in software")
        << render << QStringList{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1")} << true;
    QTest::newRow("Mesa told not to") << render << QStringList{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=0")} << false;
    QTest::newRow("Mesa told false") << render << QStringList{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=false")} << false;
    QTest::newRow("the user names OpenGL") << none << QStringList{QStringLiteral("QSG_RHI_BACKEND=opengl")} << false;
    // False means that the program leaves the choice alone, not that hardware is used: the user
    // has already named a backend, here the software one.
    QTest::newRow("the user names a Qt Quick backend")
        << none << QStringList{QStringLiteral("QT_QUICK_BACKEND=software")} << false;
    QTest::newRow("the user's name beats Mesa's switch")
        << render << QStringList{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1"), QStringLiteral("QSG_RHI_BACKEND=opengl")}
        << false;
    // A variable that is set but empty is treated as unset, so the missing device decides and the
    // answer is software.
    QTest::newRow("an empty name is no name") << none << QStringList{QStringLiteral("QSG_RHI_BACKEND=")} << true;
}

void TestApp::softwareRendererWhereOpenGlCanOnlyBeSoftware()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, environment);
    QFETCH(bool, software);
#ifndef Q_OS_LINUX
    QSKIP("The software renderer is chosen on Linux only");
#endif
    QTemporaryDir dev;
    QVERIFY(dev.isValid());
    for (const QString &node : devices) {
        // path() gives the folder part: "dri" for both "dri/renderD128" and "dri/", and "." for
        // "nvidia0", which exists already.
        QVERIFY(QDir(dev.path()).mkpath(QFileInfo(node).path()));
        if (!node.endsWith(QLatin1Char('/'))) {
            QFile file(dev.filePath(node));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
    QProcessEnvironment env;
    // Splits at the first '=' only, so a value may contain further ones. "QSG_RHI_BACKEND=" yields
    // the name with an empty value, as its row needs.
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    QCOMPARE(rendererchoice::preferSoftware(env, dev.path()), software);
}

// The class with Q_OBJECT is defined in a .cpp, so its moc file has to be included below it;
// linking would fail otherwise.
VELTOPID_GUI_TEST_MAIN(TestApp)
#include "tst_app.moc"
