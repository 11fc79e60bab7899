// The whole window against a real veltopid-server on the loopback host, driven like a user: items are
// found by their object names and worked with mouse clicks and key presses. Run under a virtual X
// display, inside a D-Bus session with an unlocked test keyring (the keychain is the real one).
//
//   passwordLoginJourney: sign in with the password; resolve two demo artworks typed into the search
//     field; save all pages of the second with "全部原图" and compare every file with the service's
//     originals; open a page in the viewer and close it; find the artwork first in the history and
//     resolve it from there; choose another cache mode and see the next resolve carry it to the
//     service; sign out from the settings section and find no session left in the keychain.
//   freshUserJourney: a new user's home with no folder stored: sign in; resolve, scroll the page grid to
//     its end and still reach the tabs; "全部原图" asks for a folder through the window's own chooser,
//     where a new folder is made and chosen; the viewer's "下载原图" with no folder stored, cancelled
//     with Escape, then saved through the chooser; Escape closes the viewer; a lookup refused for want
//     of a session shows its message until a sign-in; signing out and in as another account shows that
//     account's (empty) history and cookie status, never the first one's; the cookie dialog stays open
//     across the change to the narrow layout and back; a save after signing out asks for a sign-in.
//   quickLoginThroughBrowser: with no application for veltoacg:// links, quick login opens the service's
//     sign-in page in a stand-in browser, which signs in and opens the callback link with a second
//     start of veltopid; the link reaches this window, which signs in.
#include "app/app_context.h"
#include "app/app_root.h"
#include "app/deep_link_source.h"
#include "app/renderer_choice.h"
#include "app/window_context.h"
#include "core/config/app_config_service.h"
#include "core/storage/session_store.h"
#include "features/auth/auth_controller.h"
#include "features/downloads/download_controller.h"
#include "features/home/resolve_controller.h"
#include "features/settings/settings_controller.h"
#include "support/coro_wait.h"
#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <sqlite3.h>

Q_IMPORT_QML_PLUGIN(VeltoPidPlugin)

namespace {

const QString kPassword = QStringLiteral("e2e-password-7341");
// The service name the window's keychain entries are filed under.
const QString kKeychainService = QStringLiteral("VeltoPID");

QQuickItem *findIn(QQuickItem *parent, const QString &name)
{
    for (QQuickItem *child : parent->childItems()) {
        if (child->objectName() == name && child->isVisible())
            return child;
        if (QQuickItem *found = findIn(child, name))
            return found;
    }
    return nullptr;
}

// The text of a named item inside another; empty when there is no such item.
QString textIn(QQuickItem *parent, const QString &name)
{
    const QQuickItem *found = parent ? findIn(parent, name) : nullptr;
    return found ? found->property("text").toString() : QString();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mode the service keeps an artwork's originals under ("temporary" or "keep"), read from its
// database beside the running service; empty when it keeps nothing for the artwork.
QString keptMode(const QString &databasePath, const QString &pixivId)
{
    sqlite3 *db = nullptr;
    QString mode;
    if (sqlite3_open_v2(databasePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt *lookup = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT mode FROM kept_artworks WHERE pixiv_id = ?", -1, &lookup,
                               nullptr) == SQLITE_OK) {
            const QByteArray id = pixivId.toUtf8();
            sqlite3_bind_text(lookup, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(lookup) == SQLITE_ROW)
                mode = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(lookup, 0)));
        }
        sqlite3_finalize(lookup);
    }
    sqlite3_close(db);
    return mode;
}

// The keys of every keychain entry under the window's service name, asked of the Secret Service with
// the desktop's own tool. The tool writes the secrets to its standard output, which is thrown away, and
// the attributes to its error output, where the key is "user".
QStringList keychainKeys()
{
    QProcess tool;
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start(QStringLiteral("secret-tool"), {"search", "--all", "server", kKeychainService});
    if (!tool.waitForFinished(15000))
        return {QStringLiteral("<secret-tool did not finish>")};
    QStringList keys;
    const QRegularExpression user(QStringLiteral("^attribute\\.user = (.*)$"),
                                  QRegularExpression::MultilineOption);
    for (auto it = user.globalMatch(QString::fromUtf8(tool.readAllStandardError())); it.hasNext();)
        keys << it.next().captured(1);
    keys.sort();
    return keys;
}

} // namespace

class WindowEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void passwordLoginJourney();
    void freshUserJourney();
    void quickLoginThroughBrowser();
    void severalWorksAndAnAuthor();

private:
    QQuickItem *item(const QString &name, int timeoutMs = 10000);
    // The text of a named item once it shows; empty when it does not.
    QString textOf(const QString &name);
    void click(const QString &name);
    // Waits until no page moves and the item has stayed in one place over two frames.
    void waitUntilResting(QQuickItem *target);
    void type(const QString &text);
    void fill(const QString &field, const QString &text);
    void signedOutAtLoginPage();
    void signInWithPassword(const QString &user, const QString &password);
    // Turns the mouse wheel over a flickable until it rests at its end (or back at its start).
    void scrollToEnd(const QString &flickable, bool back = false);
    // Forgets the stored download folder, as on a fresh home.
    void forgetDownloadFolder();
    void resolveTyped(const QString &pixivId);
    // How many resolves the service has answered so far, from its access log.
    int resolvesAnswered();

    QTemporaryDir m_scratch;
    QProcess m_server;
    QByteArray m_serverLog;
    int m_port = 0;
    std::unique_ptr<AppConfigService> m_config;
    WindowContext::Desktop m_desktop;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<WindowContext> m_windowContext;
    std::unique_ptr<DeepLinkSource> m_links;
    std::unique_ptr<AppRoot> m_root;
    QQuickWindow *m_window = nullptr;
};

void WindowEndToEnd::initTestCase()
{
    QVERIFY(m_scratch.isValid());
    const QDir scratch(m_scratch.path());
    for (const char *folder : {"bin", "cache", "data", "saved"})
        QVERIFY(scratch.mkpath(folder));
    // Nothing of the user's desktop: no link handlers, no caches; the stand-in browser comes first.
    qputenv("XDG_CACHE_HOME", scratch.filePath("cache").toUtf8());
    qputenv("XDG_DATA_HOME", scratch.filePath("data").toUtf8());
    qputenv("XDG_DATA_DIRS", scratch.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_DIRS", scratch.filePath("data").toUtf8());
    QVERIFY(QFile::link(QStringLiteral(STAND_IN_BROWSER), scratch.filePath("bin/xdg-open")));
    qputenv("PATH", scratch.filePath("bin").toUtf8() + ':' + qgetenv("PATH"));
    qputenv("STAND_IN_LOG", scratch.filePath("browser.log").toUtf8());
    qputenv("STAND_IN_USER", "demo");
    qputenv("STAND_IN_PASSWORD", kPassword.toUtf8());
    qputenv("STAND_IN_VELTOPID", VELTOPID_APP_PATH);

    // A keychain with nothing of the window's in it: the keyring is shared by the whole test run, and
    // other programs' tests (a quick login left waiting) may have stored entries under its name.
    QProcess clear;
    clear.start(QStringLiteral("secret-tool"), {"clear", "server", kKeychainService});
    QVERIFY(clear.waitForFinished(15000));
    QCOMPARE(keychainKeys(), QStringList());

    // A fresh home: no pictures folder, nothing of the user's.
    QVERIFY(scratch.mkpath("home"));
    qputenv("HOME", scratch.filePath("home").toUtf8());
    // The window's own folder chooser, whatever platform theme this machine has.
    qputenv("VELTOPID_FOLDER_DIALOG", "builtin");

    // A second account beside the demo one.
    QProcess addUser;
    addUser.start(QStringLiteral(VELTOPID_SERVER_PATH),
                  {"--data", scratch.filePath("service"), "add-user", "alice"});
    QVERIFY(addUser.waitForStarted());
    addUser.write(kPassword.toUtf8() + '\n');
    addUser.closeWriteChannel();
    QVERIFY(addUser.waitForFinished(30000));
    QVERIFY2(addUser.exitCode() == 0, addUser.readAllStandardError().constData());

    QProcessEnvironment serverEnv = QProcessEnvironment::systemEnvironment();
    serverEnv.insert(QStringLiteral("VELTOPID_DEMO_PASSWORD"), kPassword);
    m_server.setProcessEnvironment(serverEnv);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.start(
        QStringLiteral(VELTOPID_SERVER_PATH),
        {"--listen", "127.0.0.1:0", "--data", scratch.filePath("service"), "--demo", "--access-log"});
    QVERIFY(m_server.waitForStarted());
    const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QTRY_VERIFY_WITH_TIMEOUT((m_serverLog += m_server.readAll(), listening.match(m_serverLog).hasMatch()),
                             30000);
    m_port = listening.match(m_serverLog).captured(1).toInt();

    // Saves go into a fresh folder without asking.
    QSettings().setValue("download_directory", scratch.filePath("saved"));

    m_config = std::make_unique<AppConfigService>(
        QUrl(QStringLiteral("http://127.0.0.1:%1/veltopid.txt").arg(m_port)));
    testing::wait(m_config->refresh());
    QCOMPARE(m_config->config().fromCache, false);
    m_context = std::make_unique<AppContext>(*m_config, m_desktop.contextOptions());
    m_windowContext = std::make_unique<WindowContext>(*m_context, &m_desktop);
    // The test keyring outlives a single test: start without a stored session.
    testing::wait(m_context->sessionStoreProvider().clear());

    m_links = std::make_unique<DeepLinkSource>();
    QVERIFY(m_links->listen());
    m_root = std::make_unique<AppRoot>(*m_windowContext, *m_links);
    QVERIFY(m_root->load());
    m_window = m_root->window();
    QVERIFY(m_window);
    m_window->resize(1280, 860);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void WindowEndToEnd::cleanupTestCase()
{
    if (m_context) {
        try {
            testing::wait(m_context->sessionStoreProvider().clear());
        } catch (const std::exception &) {
        }
    }
    m_root.reset();
    m_links.reset();
    m_windowContext.reset();
    m_context.reset();
    m_server.terminate();
    m_server.waitForFinished(5000);
}

void WindowEndToEnd::cleanup()
{
    // A picture of the window as the failure left it, when asked for one.
    const QString folder = qEnvironmentVariable("VELTOPID_E2E_FAILURE_SHOTS");
    if (QTest::currentTestFailed() && !folder.isEmpty() && m_window)
        m_window->grabWindow().save(
            QDir(folder).filePath(QTest::currentTestFunction() + QStringLiteral(".png")));
}

QQuickItem *WindowEndToEnd::item(const QString &name, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QQuickItem *found = findIn(m_window->contentItem(), name);
    while (!found && !deadline.hasExpired()) {
        QTest::qWait(50);
        found = findIn(m_window->contentItem(), name);
    }
    return found;
}

QString WindowEndToEnd::textOf(const QString &name)
{
    const QQuickItem *found = item(name);
    return found ? found->property("text").toString() : QString();
}

void WindowEndToEnd::click(const QString &name)
{
    QQuickItem *target = item(name);
    QVERIFY2(target, qPrintable(name));
    // The click lands where the item rests, once transitions are over.
    waitUntilResting(target);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QVERIFY2(m_window->contentItem()->contains(centre), qPrintable(name + " lies outside the window"));
    QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
}

void WindowEndToEnd::waitUntilResting(QQuickItem *target)
{
    // The page stack swallows input for as long as it moves pages.
    if (QQuickItem *router = findIn(m_window->contentItem(), "router"))
        QTRY_VERIFY_WITH_TIMEOUT(!router->property("busy").toBool(), 10000);
    // Animations step once a frame, just before the window's afterAnimating, so a place that two frames
    // in a row leave unchanged is where the item rests.
    const auto place = [target] { return target->mapRectToScene(target->boundingRect()); };
    QRectF last = place();
    int unchanged = 0;
    const QDeadlineTimer deadline(10000);
    while (unchanged < 2 && !deadline.hasExpired()) {
        QSignalSpy frame(m_window, &QQuickWindow::afterAnimating);
        m_window->update();
        QVERIFY(frame.wait(5000));
        const QRectF now = place();
        unchanged = now == last ? unchanged + 1 : 0;
        last = now;
    }
    QVERIFY2(unchanged >= 2, "the item kept moving");
}

void WindowEndToEnd::type(const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(m_window, c.toLatin1());
}

// Clicks into a text field, selects what it holds and types over it; the field must then hold exactly
// the text.
void WindowEndToEnd::fill(const QString &field, const QString &text)
{
    QQuickItem *input = item(field);
    QVERIFY2(input, qPrintable(field));
    click(field);
    QTRY_VERIFY(input->hasActiveFocus());
    QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
    type(text);
    QTRY_COMPARE(input->property("text").toString(), text);
}

void WindowEndToEnd::signedOutAtLoginPage()
{
    AuthController &auth = m_context->authControllerProvider();
    QTRY_VERIFY(!auth.state().loading);
    QVERIFY(!auth.state().signedIn());
    click("userCenterButton");
    QQuickItem *page = item("loginScreen");
    QVERIFY(page);
    // The page slides in; work with it once it rests.
    waitUntilResting(page);
}

void WindowEndToEnd::signInWithPassword(const QString &user, const QString &password)
{
    signedOutAtLoginPage();
    fill("identifierField", user);
    fill("passwordField", password);
    click("submitButton");
    AuthController &auth = m_context->authControllerProvider();
    QTRY_VERIFY2_WITH_TIMEOUT(auth.state().signedIn(), qPrintable(auth.state().errorText()), 15000);
    QCOMPARE(auth.state().user->username, user);
    QTRY_VERIFY_WITH_TIMEOUT(!findIn(m_window->contentItem(), "loginScreen"), 5000);
}

void WindowEndToEnd::scrollToEnd(const QString &flickable, bool back)
{
    QQuickItem *flick = item(flickable);
    QVERIFY2(flick, qPrintable(flickable));
    QTRY_VERIFY(flick->property("contentHeight").toReal() > flick->height());
    const QPointF centre = flick->mapToScene(QPointF(flick->width() / 2, flick->height() / 2));
    const char *rest = back ? "atYBeginning" : "atYEnd";
    for (int i = 0; i < 100 && !flick->property(rest).toBool(); ++i) {
        QWheelEvent wheel(centre, m_window->mapToGlobal(centre), QPoint(), QPoint(0, back ? 480 : -480),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(m_window, &wheel);
        QTRY_VERIFY(!flick->property("moving").toBool());
    }
    QVERIFY(flick->property(rest).toBool());
    QCOMPARE(flick->property("contentY").toReal() > 0, !back);
}

void WindowEndToEnd::forgetDownloadFolder()
{
    QSettings().remove("download_directory");
    testing::wait(m_context->settingsProvider().load());
    QVERIFY(!m_context->settingsProvider().state().downloadDirectory);
}

void WindowEndToEnd::resolveTyped(const QString &pixivId)
{
    fill("searchField", pixivId);
    QTest::keyClick(m_window, Qt::Key_Return);
    QQuickItem *id = item("artworkId", 15000);
    QVERIFY(id);
    QTRY_VERIFY_WITH_TIMEOUT(id->property("text").toString().contains(pixivId), 15000);
    QTRY_VERIFY(!m_context->resolveProvider().state().loading);
}

int WindowEndToEnd::resolvesAnswered()
{
    m_serverLog += m_server.readAll();
    return m_serverLog.count(" POST /api/pixiv/resolve 200\n");
}

void WindowEndToEnd::passwordLoginJourney()
{
    signedOutAtLoginPage();
    fill("identifierField", "demo");
    fill("passwordField", kPassword);
    click("submitButton");
    AuthController &auth = m_context->authControllerProvider();
    QTRY_VERIFY2_WITH_TIMEOUT(auth.state().signedIn(), qPrintable(auth.state().errorText()), 15000);
    QCOMPARE(auth.state().errorText(), QString());
    // The login page closes by itself once signed in.
    QTRY_VERIFY_WITH_TIMEOUT(!findIn(m_window->contentItem(), "loginScreen"), 5000);

    // Two lookups, so that the history has an order to show.
    resolveTyped("100001");
    resolveTyped("100003");
    const QString title = textOf("artworkTitle");
    QVERIFY(!title.isEmpty());

    click("saveAllButton");
    DownloadController &downloads = m_context->downloadProvider();
    QTRY_VERIFY_WITH_TIMEOUT(downloads.state().total > 0 && !downloads.state().isDownloading, 30000);
    QCOMPARE(downloads.state().messageText(), QString("全部原图已保存"));
    QQuickItem *banner = item("downloadBannerText");
    QVERIFY(banner);
    QTRY_COMPARE(banner->property("text").toString(), QString("全部原图已保存"));

    const QDir catalogue(m_scratch.filePath("service/catalogue"));
    const QDir saved(m_scratch.filePath("saved"));
    const QStringList originals = catalogue.entryList({"100003_p*"}, QDir::Files);
    QStringList expected;
    for (const QString &name : originals) {
        if (!name.contains("_preview."))
            expected << name;
    }
    QVERIFY(!expected.isEmpty());
    QCOMPARE(saved.entryList(QDir::Files), expected);
    QCOMPARE(downloads.state().total, expected.size());
    for (const QString &name : expected)
        QVERIFY2(readAll(saved.filePath(name)) == readAll(catalogue.filePath(name)), qPrintable(name));

    // The first page in the viewer, and back to the grid.
    QObject *router = item("router");
    QVERIFY(router);
    click("pageTile0");
    QCOMPARE(textOf("viewerTitle"), QString("P1 · 800 × 1200"));
    QTRY_COMPARE(router->property("depth").toInt(), 2);
    click("viewerBack");
    QTRY_COMPARE(router->property("depth").toInt(), 1);
    QTRY_VERIFY(!findIn(m_window->contentItem(), "viewerTitle") &&
                !findIn(m_window->contentItem(), "heroFlight"));
    QVERIFY(item("artworkView"));

    // The history lists the latest lookup first; its row looks the artwork up again on the resolve
    // section.
    click("navTab1");
    QQuickItem *first = item("historyTile0");
    QVERIFY(first);
    QTRY_COMPARE(textIn(first, "historyBadge"), QString("#003"));
    QCOMPARE(textIn(first, "historyTitle"), title);
    QQuickItem *second = item("historyTile1");
    QVERIFY(second);
    QCOMPARE(textIn(second, "historyBadge"), QString("#001"));
    const int resolvesBefore = resolvesAnswered();
    click("historyTile0");
    QTRY_VERIFY_WITH_TIMEOUT(resolvesAnswered() == resolvesBefore + 1, 15000);
    QTRY_VERIFY(!m_context->resolveProvider().state().loading);
    QVERIFY(item("homeScreen", 5000));
    QVERIFY(textOf("artworkId").contains("100003"));

    // Every lookup so far asked for the default mode; after choosing "长期保存" the next one asks the
    // service to keep the originals.
    const QString database = m_scratch.filePath("service/veltopid.db");
    QCOMPARE(keptMode(database, "100003"), QString("temporary"));
    click("navTab2");
    click("cacheModePicker");
    click("cacheModeOption2");
    QQuickItem *cacheModeRow = item("cacheModeRow");
    QVERIFY(cacheModeRow);
    QTRY_COMPARE(textIn(cacheModeRow, "rowSubtitle"), QString("保留到手动清理"));
    QQuickItem *picker = item("cacheModePicker");
    QVERIFY(picker);
    QCOMPARE(picker->property("displayText").toString(), QString("长期保存"));
    click("navTab0");
    QCOMPARE(textOf("searchField"), QString("100003"));
    click("searchButton");
    QTRY_VERIFY_WITH_TIMEOUT(resolvesAnswered() == resolvesBefore + 2, 15000);
    QCOMPARE(keptMode(database, "100003"), QString("keep"));

    // Signing out in the settings section ends the session at the service and leaves only the login
    // form's remember-me choice in the keychain.
    const QStringList sessionKeys = {"access_token", "refresh_token", "refresh_token_expires_at",
                                     "session_user"};
    const QStringList stored = keychainKeys();
    for (const QString &key : sessionKeys)
        QVERIFY2(stored.contains(key), qPrintable(stored.join(", ")));
    click("navTab2");
    click("signOutButton");
    QTRY_VERIFY_WITH_TIMEOUT(!auth.state().signedIn() && !auth.state().loading, 15000);
    QVERIFY(item("signedOutRow"));
    QTRY_VERIFY((m_serverLog += m_server.readAll()).contains(" POST /api/auth/logout 200\n"));
    QCOMPARE(keychainKeys().join(", "), QString("remember_me"));
}

void WindowEndToEnd::freshUserJourney()
{
    forgetDownloadFolder();
    AuthController &auth = m_context->authControllerProvider();
    QTRY_VERIFY(!auth.state().loading);

    // A lookup without a session fails with the service's message; the sign-in that answers it clears it.
    fill("searchField", "100003");
    QTest::keyClick(m_window, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(m_context->resolveProvider().state().error.has_value(), 15000);
    QVERIFY(item("resolveError"));
    signInWithPassword("demo", kPassword);
    QTRY_VERIFY(!findIn(m_window->contentItem(), "resolveError"));

    // The page grid scrolled to its end stays below the bar: the tab takes the click, not a tile.
    resolveTyped("100003");
    scrollToEnd("homeFlickable");
    QObject *router = item("router");
    QVERIFY(router);
    click("navTab1");
    QTRY_VERIFY(item("historyScreen", 5000));
    QCOMPARE(router->property("depth").toInt(), 1);
    click("navTab0");
    QVERIFY(item("homeScreen", 5000));
    scrollToEnd("homeFlickable", true);

    // "全部原图" with no folder stored: the chooser opens in the (empty) home; a new folder is made
    // in it and chosen, and becomes the default.
    const QDir home(m_scratch.filePath("home"));
    click("saveAllButton");
    QVERIFY(item("folderList"));
    QCOMPARE(textOf("folderPath"), home.absolutePath());
    fill("newFolderName", "pixiv");
    click("newFolderButton");
    QTRY_COMPARE(textOf("folderPath"), home.filePath("pixiv"));
    click("folderAccept");
    DownloadController &downloads = m_context->downloadProvider();
    QTRY_VERIFY_WITH_TIMEOUT(downloads.state().total > 0 && !downloads.state().isDownloading, 30000);
    QCOMPARE(downloads.state().messageText(), QString("全部原图已保存"));
    QTRY_COMPARE(textOf("downloadBannerText"), QString("全部原图已保存"));
    const QDir catalogue(m_scratch.filePath("service/catalogue"));
    QStringList expected;
    for (const QString &name : catalogue.entryList({"100003_p*"}, QDir::Files)) {
        if (!name.contains("_preview."))
            expected << name;
    }
    QCOMPARE(QDir(home.filePath("pixiv")).entryList(QDir::Files), expected);
    QCOMPARE(m_context->settingsProvider().state().downloadDirectory, std::optional<QString>(home.filePath("pixiv")));

    // The viewer's save with no folder stored: cancelled with Escape, it ends at once; chosen, it saves.
    forgetDownloadFolder();
    click("pageTile1");
    QTRY_COMPARE(router->property("depth").toInt(), 2);
    click("viewerDownload");
    QVERIFY(item("folderList"));
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!downloads.state().isDownloading, 15000);
    QVERIFY(downloads.state().messageText().endsWith(DownloadController::kNoFolder));
    QTRY_VERIFY(!findIn(m_window->contentItem(), "folderList"));
    QCOMPARE(router->property("depth").toInt(), 2);
    click("viewerDownload");
    QVERIFY(item("folderList"));
    QCOMPARE(textOf("folderPath"), home.absolutePath());
    click("folderAccept");
    QTRY_VERIFY_WITH_TIMEOUT(!downloads.state().isDownloading && downloads.state().hasMessage(), 15000);
    QCOMPARE(downloads.state().messageText(), DownloadController::kSingleSaved);
    QCOMPARE(home.entryList({"100003_p1*"}, QDir::Files).size(), 1);
    // Once the chooser has gone, Escape closes the viewer.
    QTRY_VERIFY(!findIn(m_window->contentItem(), "folderList"));
    QTRY_VERIFY2(m_window->activeFocusItem() && m_window->activeFocusItem()->objectName() == "imageViewer",
                 m_window->activeFocusItem() ? qPrintable(m_window->activeFocusItem()->objectName()) : "none");
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_COMPARE(router->property("depth").toInt(), 1);

    // Another account sees its own history, not the first one's.
    click("navTab2");
    click("signOutButton");
    QTRY_VERIFY_WITH_TIMEOUT(!auth.state().signedIn() && !auth.state().loading, 15000);
    signInWithPassword("alice", kPassword);
    click("navTab1");
    QVERIFY(item("historyEmpty", 15000));
    QVERIFY(!findIn(m_window->contentItem(), "historyTile0"));

    // A dialog opened from the settings outlives the change to the narrow layout and back.
    click("navTab2");
    click("cookieRow");
    QVERIFY(item("cookieInput", 15000));
    QTRY_VERIFY(textOf("cookieStatusText") == QString("尚未绑定"));
    m_window->resize(800, 860);
    QVERIFY(item("narrowLayout", 10000));
    QVERIFY(item("cookieInput", 1000));
    m_window->resize(1280, 860);
    QVERIFY(item("wideLayout", 10000));
    QVERIFY(item("cookieInput", 1000));
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(!findIn(m_window->contentItem(), "cookieInput"));

    // A save after signing out says why, without counting pages as failed.
    click("navTab2");
    click("signOutButton");
    QTRY_VERIFY_WITH_TIMEOUT(!auth.state().signedIn() && !auth.state().loading, 15000);
    click("navTab0");
    click("saveAllButton");
    QTRY_COMPARE(textOf("downloadBannerText"), DownloadController::kSignInFirst);
    QVERIFY(downloads.state().failedPages.isEmpty());
}

void WindowEndToEnd::quickLoginThroughBrowser()
{
    signedOutAtLoginPage();
    click("quickLoginButton");
    AuthController &auth = m_context->authControllerProvider();
    QTRY_VERIFY_WITH_TIMEOUT(auth.state().signedIn(), 30000);
    QCOMPARE(auth.state().errorText(), QString());
    QCOMPARE(auth.state().user->username, QString("demo"));
    QTRY_VERIFY_WITH_TIMEOUT(!findIn(m_window->contentItem(), "loginScreen"), 5000);

    // The browser was asked for the service's page only (never for the veltoacg:// link), with the
    // hand-over's query, and the callback came back through a second start.
    const QStringList log = QString::fromUtf8(readAll(qEnvironmentVariable("STAND_IN_LOG"))).split('\n');
    QVERIFY2(log.value(0).startsWith(
                 QStringLiteral("http://localhost:%1/auth/sso/authorize?clientId=velto-pid&").arg(m_port)),
             qPrintable(log.join('\n')));
    QVERIFY2(log.contains("callback veltopid://auth/callback"), qPrintable(log.join('\n')));
    QVERIFY(!log.join('\n').contains("veltoacg:"));
}

void WindowEndToEnd::severalWorksAndAnAuthor()
{
    signInWithPassword("demo", kPassword);
    const QDir catalogue(m_scratch.filePath("service/catalogue"));
    const QDir saved(m_scratch.filePath("saved"));
    const auto originalsOf = [&](const QString &pixivId) {
        QStringList names;
        for (const QString &name : catalogue.entryList({pixivId + "_p*"}, QDir::Files))
            if (!name.contains("_preview."))
                names << name;
        return names;
    };

    // A list of two works pasted into the field: the first shows, and "全部原图" saves both in turn.
    QGuiApplication::clipboard()->setText(QStringLiteral("100001\n100002\n"));
    click("searchField");
    QTRY_VERIFY(item("searchField")->hasActiveFocus());
    QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m_window, Qt::Key_V, Qt::ControlModifier);
    QTRY_VERIFY(textOf("searchField").contains("100002"));
    QTest::keyClick(m_window, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(textOf("artworkId").contains("100001"), 15000);
    QTRY_VERIFY(!m_context->resolveProvider().state().loading);
    QVERIFY(item("listHint")->isVisible());
    click("saveAllButton");
    DownloadController &downloads = m_context->downloadProvider();
    QTRY_VERIFY_WITH_TIMEOUT(downloads.state().works == 2 && !downloads.state().isDownloading &&
                                 downloads.state().hasMessage(),
                             30000);
    QTRY_COMPARE(textOf("downloadBannerText"), QString("2 件作品的原图已全部保存"));
    const QStringList expected = originalsOf("100001") + originalsOf("100002");
    QCOMPARE(saved.entryList(QDir::Files), expected);
    for (const QString &name : expected)
        QVERIFY2(readAll(saved.filePath(name)) == readAll(catalogue.filePath(name)), qPrintable(name));

    // An author's link: the author and the covers of their works, newest first.
    fill("searchField", "https://www.pixiv.net/users/9000005");
    QTest::keyClick(m_window, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(item("authorView")->isVisible() && !m_context->resolveProvider().state().loading, 15000);
    QVERIFY(!textOf("authorName").isEmpty());
    QCOMPARE(textOf("authorCount"), QString("3 件作品"));
    QVERIFY(item("coverTile2"));

    // The newest, an animation, opens as an ordinary lookup and plays in the viewer.
    click("coverTile0");
    QTRY_VERIFY_WITH_TIMEOUT(textOf("artworkId").contains("100013"), 15000);
    QObject *router = item("router");
    QVERIFY(router);
    click("pageTile0");
    QTRY_COMPARE(router->property("depth").toInt(), 2);
    QQuickItem *animation = item("viewerAnimation");
    QVERIFY(animation);
    QTRY_VERIFY_WITH_TIMEOUT(animation->isVisible(), 30000);
    QVERIFY(animation->property("frameCount").toInt() > 1);
    QVERIFY(animation->property("playing").toBool());
    click("viewerBack");
    QTRY_COMPARE(router->property("depth").toInt(), 1);

    // Back to the author, and all of their works saved.
    click("backToAuthor");
    QTRY_VERIFY(item("authorView")->isVisible());
    click("saveAuthorButton");
    QTRY_VERIFY_WITH_TIMEOUT(downloads.state().works == 3 && !downloads.state().isDownloading &&
                                 downloads.state().hasMessage(),
                             30000);
    QTRY_COMPARE(textOf("downloadBannerText"), QString("3 件作品的原图已全部保存"));
    QVERIFY(saved.exists("100013_p0.webp"));
    QVERIFY(saved.exists("100012_p0.jpg") || saved.exists("100012_p0.png"));
}

int main(int argc, char **argv)
{
    testenv::isolate();
    // The renderer the application would choose on this machine.
    rendererchoice::apply();
    QGuiApplication app(argc, argv);
    WindowEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_e2e.moc"
