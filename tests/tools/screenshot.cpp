// Renders the application window into PNG files against the in-process fake service, so that the
// pictures do not depend on the network or on a stored session: first signed out (the shell and the
// login page, history and settings), then signed in with a sample artwork (the home screen, the download
// banner, the viewer), then the other sections signed in with their dialogs, and the adverts.
//
// Usage: veltopid-screenshot DIR
#include "app/window_context.h"
#include "features/auth/auth_controller.h"
#include "features/downloads/folder_dialog.h"
#include "features/downloads/download_controller.h"
#include "features/home/resolve_controller.h"
#include "features/shell/navigation_index.h"
#include "support/app_fixture.h"
#include "support/coro_wait.h"
#include "support/sample_artwork.h"
#include "support/test_env.h"

#include "core/platform/platform_services.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>

// Loads the application's QML window over a fixture, drives it with synthetic clicks, keys and
// direct calls, and writes what it shows to image files. main builds the fixture, the contexts and
// the engine, then passes one Shooter through five scene functions. They share the same window,
// context and scripted service, so the state one leaves is where the next begins: the login page
// stays open until homeScenes signs in, and the scenes after it rely on that session. A failed
// grab or write sets the exit code, while a missing item does not.
Q_IMPORT_QML_PLUGIN(VeltoPidPlugin)

namespace {

// Long enough for the drawer (420 ms), page transitions (300 ms) and image loading to finish.
constexpr int settleMs = 900;

// Borrows the window, which must outlive it, and remembers in m_ok whether a picture was lost
// anywhere in the run.
class Shooter {
public:
    Shooter(QQuickWindow *window, QDir dir)
        : m_window(window)
        , m_dir(std::move(dir))
    {}

    // Waits first, with events running, so that animations and replies can finish, then grabs and
    // saves. On failure it returns false and leaves m_ok false, so the scenes can ignore the
    // result and main still exits with 1.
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
        // A missing item is reported here and returned as null; click accepts that, but a caller
        // that touches the item itself has to check first.
        if (!item)
            std::fprintf(stderr, "screenshot: no item named %s\n", qPrintable(name));
        return item;
    }

    void click(QQuickItem *item)
    {
        if (!item)
            return;
        // The centre is mapped into window coordinates: an unscaled item at (100, 40) sized 200 by
        // 60 is clicked at (200, 70).
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
    }

    void key(Qt::Key key) { QTest::keyClick(m_window, key); }

    void scrollToEnd(const QString &flickable)
    {
        // Sets the offset directly, without a flick. With 1400 of content in a view 900 high it is
        // 500; content shorter than the view would give a negative offset, so it is held at 0.
        if (QQuickItem *flick = find(flickable))
            flick->setProperty("contentY", std::max<qreal>(0, flick->property("contentHeight").toReal() -
                                                                  flick->height()));
    }
    void scrollToStart(const QString &flickable)
    {
        if (QQuickItem *flick = find(flickable))
            flick->setProperty("contentY", 0);
    }
    void type(const QString &text)
    {
        // toLatin1 gives 0 for a character outside Latin-1, so this suits plain text such as
        // links; worksScenes sets the text property for its list instead.
        for (const QChar c : text)
            QTest::keyClick(m_window, c.toLatin1());
    }
    // Moves the pointer off every control, so that nothing shows its hover state.
    // Under X the server's own pointer decides what is hovered, so that one is moved too.
    void rest()
    {
        // Two pixels in from the bottom right, (1278, 798) at 1280 by 800. The corner moves with a
        // resize, so the pointer has to be rested again after one if hover matters.
        const QPoint corner(m_window->width() - 2, m_window->height() - 2);
        QCursor::setPos(m_window->mapToGlobal(corner));
        QTest::mouseMove(m_window, corner);
    }

    bool ok() const { return m_ok; }
    QQuickWindow *window() const { return m_window; }

private:
    static QQuickItem *findIn(QQuickItem *parent, const QString &name)
    {
        // Depth first: a child is tested, then its whole subtree, before the next sibling. With
        // duplicate names the first in that order wins.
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
    // One call opens the drawer and the next closes it, so these calls have to stay in pairs or
    // later pictures show it open.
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
    // Has to be set before the click that tries the scheme. Nothing clears the list afterwards, so
    // the scheme stays refused for the rest of the run.
    fixture.opener.refusedSchemes = {QStringLiteral("veltoacg")};
    shot.click(shot.find(QStringLiteral("quickLoginButton")));
    shot.rest();
    shot.shoot(QStringLiteral("login-browser.png"));
}

void homeScenes(Shooter &shot, AppFixture &fixture, WindowContext &windowContext, const QString &folder)
{
    const QJsonObject artwork = sample::artwork(QStringLiteral("100003"), 12);
    sample::serve(fixture.service, artwork);
    fixture.service.on("POST", "/auth/login", FakeResponse::json(200, AppFixture::ok(AppFixture::tokens())));
    fixture.service.on(
        "GET", "/api/auth/me",
        FakeResponse::json(200, AppFixture::ok(QJsonObject{{"mainUser", AppFixture::tokens()["user"]}})));
    AppContext &context = fixture.context();
    // The replies above have to be in place before this call, and waiting for it means the user is
    // signed in before any typing starts.
    testing::wait(context.authControllerProvider().login(QStringLiteral("demo"), QStringLiteral("pw"), true));

    shot.resize(1280, 800);
    shot.click(shot.find(QStringLiteral("searchField")));
    shot.type(QStringLiteral("https://www.pixiv.net/artworks/100003"));
    shot.key(Qt::Key_Return);
    shot.rest();
    // No controller state is waited for here, so the longer settle has to cover the resolve
    // request and the loading of the pictures.
    shot.shoot(QStringLiteral("home-wide.png"), 1500);

    shot.resize(800, 900);
    shot.shoot(QStringLiteral("home-narrow.png"), 1500);
    // Scrolled to the end: the page grid stays below the bar.
    shot.scrollToEnd(QStringLiteral("homeFlickable"));
    shot.shoot(QStringLiteral("home-narrow-scrolled.png"), 1500);
    shot.resize(1280, 800);
    shot.scrollToEnd(QStringLiteral("homeFlickable"));
    shot.shoot(QStringLiteral("home-wide-scrolled.png"), 1500);
    shot.scrollToStart(QStringLiteral("homeFlickable"));

    // The window's own folder chooser, as a save with no folder stored shows it on a desktop that
    // brings no dialog of its own.
    auto choice = windowContext.folderDialog().chooseFolder(DownloadController::kPickerTitle);
    // The chooser is still pending in choice at this point. Waiting for it before Escape would get
    // no answer, as Escape is what ends the dialog; the wait after the key lets it finish before
    // the scene goes on.
    shot.shoot(QStringLiteral("folder-dialog.png"));
    shot.key(Qt::Key_Escape);
    testing::wait(std::move(choice));
    QTest::qWait(settleMs);

    // A save that runs: the originals are held back until the picture is taken.
    shot.resize(1280, 800);
    fixture.folders.setFolder(folder);
    const QJsonArray pages = artwork.value("pages").toArray();
    for (int i = 0; i < pages.size(); ++i) {
        const QString path = pages.at(i).toObject().value("downloadUrl").toString();
        // Pages 0 to 3 are answered at once and the rest are held, so the picture shows a save
        // that is partly done.
        fixture.service.on(
            "GET", path,
            i < 4 ? FakeResponse::bytes(200, sample::picture(60, 90, i, "PNG"), "image/png")
                  : FakeResponse::bytes(200, sample::picture(60, 90, i, "PNG"), "image/png").held());
    }
    if (QQuickItem *save = shot.find(QStringLiteral("saveAllButton")))
        shot.click(save);
    shot.shoot(QStringLiteral("download-running.png"), 1200);
    // Has to come before the wait: with replies still held the save could not end, and the wait
    // would run its full 30 seconds.
    fixture.service.releaseHeld();
    // The state is read again on each poll while events run. A timeout is just a warning and does
    // not change the exit code.
    if (!QTest::qWaitFor([&] { return !context.downloadProvider().state().isDownloading; }, 30000))
        qWarning("screenshot: the save did not end within 30 s; the next pictures may show it still running");
    QTest::qWait(settleMs);

    // A save of the first five pages where two fail.
    for (int i = 0; i < pages.size(); ++i) {
        const QString path = pages.at(i).toObject().value("downloadUrl").toString();
        // Indexes 1 and 3 fail and lie inside the five pages saved below, so three succeed and two
        // fail.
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

QByteArray fileBytes(const char *path)
{
    QFile file(QString::fromUtf8(path));
    // A file that cannot be opened gives an empty body, so a missing sample does not stop the run.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Beyond one work: a pasted list being saved, an author's grid of covers, and an animated work playing
// in the viewer.
void worksScenes(Shooter &shot, AppFixture &fixture, const QString &folder)
{
    AppContext &context = fixture.context();
    fixture.folders.setFolder(folder);
    // Sorted by key. The IDs have equal length, so text order is number order, and the cover loop
    // below depends on 300013 coming last.
    QMap<QString, QJsonObject> works;
    const QStringList titles = {QStringLiteral("朝焼けの港"), QStringLiteral("雨上がりの路地"),
                                QStringLiteral("星降る丘"), QStringLiteral("夏の終わり"), QStringLiteral("灯台の町")};
    // IDs run from 300001 to 300012. Page counts cycle through 1 to 4, so 300002 (i = 1) has two
    // pages, which the held save below needs; the five titles repeat from 300006 on.
    for (int i = 0; i < 12; ++i) {
        const QString id = QString::number(300001 + i);
        works.insert(id, sample::artwork(id, 1 + i % 4, titles[i % titles.size()]));
        sample::serve(fixture.service, works.value(id));
    }
    // The animated work: one page whose original is an animated WebP.
    QJsonObject animated = sample::artwork(QStringLiteral("300013"), 1, QStringLiteral("灯台の町 (うごイラ)"));
    animated.insert(QStringLiteral("type"), QStringLiteral("ugoira"));
    QJsonArray animatedPages = animated.value("pages").toArray();
    QJsonObject firstPage = animatedPages.at(0).toObject();
    firstPage.insert("width", 480);
    firstPage.insert("height", 480);
    // QJsonArray and QJsonObject hand out copies, so the changed page has to be put back into the
    // array and the array into the work.
    animatedPages.replace(0, firstPage);
    animated.insert("pages", animatedPages);
    works.insert(QStringLiteral("300013"), animated);
    fixture.service.on("GET", firstPage.value("previewUrl").toString(),
                       FakeResponse::bytes(200, fileBytes(ANIMATED_SAMPLE_FIRST_FRAME), "image/jpeg"));
    fixture.service.on("GET", firstPage.value("downloadUrl").toString(),
                       FakeResponse::bytes(200, fileBytes(ANIMATED_SAMPLE), "image/webp"));
    // The handler holds its own copy of works, taken now, so works has to be complete by this
    // line, and the handler stays valid after the function returns. It matches the bare ID: a link
    // to a work would get the 404.
    fixture.service.onRequest("POST", "/api/pixiv/resolve", [works](const RecordedRequest &request) {
        const QString input = request.jsonBody().value("input").toString();
        return works.contains(input) ? FakeResponse::json(200, AppFixture::ok(works.value(input)))
                                     : FakeResponse::json(404, AppFixture::failure(QStringLiteral("作品不存在或已被删除")));
    });
    QJsonArray covers;
    for (auto it = works.keyValueBegin(); it != works.keyValueEnd(); ++it) {
        const QJsonObject work = it->second;
        const QString cover = QStringLiteral("/api/pixiv/covers/") + it->first;
        // covers.size() is read before the prepend and gives each work its own picture number,
        // from 0 for 300001 to 12 for 300013.
        fixture.service.on("GET", cover,
                           FakeResponse::bytes(200, sample::picture(360, 500, covers.size()), "image/jpeg"));
        // Prepending reverses the key order, so 300013 ends up first and becomes coverTile0, the
        // one clicked later. A work whose JSON has no type is listed as illust.
        covers.prepend(QJsonObject{{"pixivId", it->first}, {"title", work.value("title")},
                                   {"pageCount", work.value("pages").toArray().size()},
                                   {"type", work.value("type").toString(QStringLiteral("illust"))},
                                   {"coverUrl", cover}});
    }
    fixture.service.on("GET", "/api/pixiv/users/77/works",
                       FakeResponse::json(200, AppFixture::ok(QJsonObject{
                                                   {"author", QJsonObject{{"id", "77"}, {"name", QStringLiteral("ぴくせる堂")}}},
                                                   {"total", covers.size()},
                                                   {"offset", 0},
                                                   {"works", covers}})));

    // A list of three: the second work's pages are held back until the picture is taken.
    shot.resize(1280, 800);
    // 300002 has two pages: the first is answered and the second held, which stops the save at the
    // state waited for below.
    const QJsonArray secondPages = works.value("300002").value("pages").toArray();
    for (int i = 0; i < secondPages.size(); ++i)
        fixture.service.on("GET", secondPages.at(i).toObject().value("downloadUrl").toString(),
                           i == 0 ? FakeResponse::bytes(200, sample::picture(60, 90, i, "PNG"), "image/png")
                                  : FakeResponse::bytes(200, sample::picture(60, 90, i, "PNG"), "image/png").held());
    QQuickItem *field = shot.find(QStringLiteral("searchField"));
    // Setting the property replaces any text left in the field and allows line breaks, whereas a
    // typed Return would submit it.
    if (field)
        field->setProperty("text", QStringLiteral("300001\n300002\n300003"));
    shot.click(field);
    shot.key(Qt::Key_Return);
    QTest::qWaitFor([&] { return !context.resolveProvider().state().loading; }, 10000);
    QTest::qWait(settleMs);
    if (QQuickItem *save = shot.find(QStringLiteral("saveAllButton")))
        shot.click(save);
    // work counts from 1, so 2 is 300002, whose held page keeps the save there until releaseHeld.
    QTest::qWaitFor([&] {
        const DownloadState &state = context.downloadProvider().state();
        return state.work == 2 && state.completed == 1;
    }, 10000);
    shot.rest();
    shot.shoot(QStringLiteral("list-saving.png"), 1200);
    fixture.service.releaseHeld();
    QTest::qWaitFor([&] { return !context.downloadProvider().state().isDownloading; }, 30000);

    // The author's works.
    if (field)
        field->setProperty("text", QStringLiteral("https://www.pixiv.net/users/77"));
    shot.click(field);
    shot.key(Qt::Key_Return);
    QTest::qWaitFor([&] { return !context.resolveProvider().state().loading; }, 10000);
    shot.rest();
    shot.shoot(QStringLiteral("author-grid.png"), 1500);
    shot.resize(800, 900);
    shot.shoot(QStringLiteral("author-grid-narrow.png"), 1500);
    shot.resize(1280, 800);

    // The animated work, opened from its cover, playing in the viewer.
    if (QQuickItem *cover = shot.find(QStringLiteral("coverTile0")))
        shot.click(cover);
    // The earlier result may still be in the state right after the click, so the ID is compared
    // and not just loading. artwork can be empty and is tested before it is read.
    QTest::qWaitFor([&] { return context.resolveProvider().state().artwork &&
                                 context.resolveProvider().state().artwork->pixivId == u"300013"; }, 10000);
    QTest::qWait(settleMs);
    if (QQuickItem *tile = shot.find(QStringLiteral("pageTile0")))
        shot.click(tile);
    // find reports a miss on each poll, so repeated lines about viewerAnimation on stderr are
    // normal here.
    QTest::qWaitFor([&] {
        QQuickItem *animation = shot.find(QStringLiteral("viewerAnimation"));
        return animation && animation->isVisible();
    }, 10000);
    shot.rest();
    shot.shoot(QStringLiteral("viewer-animated.png"), 700);
    shot.key(Qt::Key_Escape);
    QTest::qWait(settleMs);
}

// The history and settings sections before anyone signs in.
void signedOutSectionScenes(Shooter &shot, AppContext &context)
{
    shot.resize(1280, 800);
    context.navigationIndexProvider().setIndex(NavigationIndex::History);
    shot.rest();
    shot.shoot(QStringLiteral("history-signed-out.png"));
    context.navigationIndexProvider().setIndex(NavigationIndex::Settings);
    shot.shoot(QStringLiteral("settings-signed-out.png"));
    context.navigationIndexProvider().setIndex(NavigationIndex::Resolve);
}

// The adverts are loaded once, when the window is first built, so they are scripted before it is.
void serveAdverts(AppFixture &fixture)
{
    fixture.service.on("GET", "/ads/night.png",
                       FakeResponse::bytes(200, sample::picture(520, 188, 3, "PNG"), "image/png"));
    fixture.service.on("GET", "/ads/sky.png",
                       FakeResponse::bytes(200, sample::picture(520, 188, 7, "PNG"), "image/png"));
    const QJsonArray items{
        QJsonObject{{"id", "1"},
                    {"imageUrl", "/ads/night.png"},
                    {"linkUrl", "https://example.com/night"},
                    {"title", "夜色插画合集"},
                    {"text", "本周精选的 24 幅夜景作品，点击查看"}},
        QJsonObject{{"id", "2"}, {"imageUrl", "/ads/sky.png"}, {"title", "VeltoACG 会员"}, {"text", "高速通道与长期保存"}},
        QJsonObject{{"id", "3"}, {"title", "只有文字的推荐"}, {"text", "没有图片的卡片：黑底上的标题与说明"}}};
    fixture.service.on("GET", "/api/config/ad",
                       FakeResponse::json(200, AppFixture::ok(QJsonObject{{"adEnabled", true}, {"adItems", items}})));
}

// Signed in: the history with rows, the settings with the cookie and update dialogs, the adverts.
void signedInSectionScenes(Shooter &shot, AppFixture &fixture, QObject *shell)
{
    AppContext &context = fixture.context();
    QJsonArray history;
    const QStringList titles{QStringLiteral("星空下的约定"), QString(), QStringLiteral("夏日祭"),
                             QStringLiteral("一个很长很长的标题，长到一行放不下，需要换到第二行并在那里截断显示的作品名称")};
    for (int i = 0; i < 8; ++i) {
        // i = 6 gives day 6 and hour 06; i = 4 gives day 3 and hour 04. The literal zeros leave
        // room for one digit, so i has to stay below 10.
        QJsonObject item{{"pixivId", QString::number(123456780 + i * 7)},
                         {"lastUsedAt", QStringLiteral("2024-03-0%1T0%2:05:00Z").arg(7 - i % 5).arg(i)}};
        // Rows 1 and 5 meet the empty title and go without one. Rows 1, 4 and 7 get no author
        // below, so row 1 has neither.
        if (!titles.value(i % titles.size()).isEmpty())
            item.insert("title", titles.value(i % titles.size()));
        if (i % 3 != 1)
            item.insert("authorName", QStringLiteral("画师 %1").arg(i + 1));
        history.append(item);
    }
    fixture.service.on("GET", "/api/pixiv/history", FakeResponse::json(200, AppFixture::ok(history)));
    fixture.service.on("GET", "/api/pixiv/cookie",
                       FakeResponse::json(200, AppFixture::ok(QJsonObject{{"bound", true},
                                                                          {"pixivUserId", "5120"},
                                                                          {"pixivUserName", "pixiv_user"},
                                                                          {"cookieFingerprint", "3f9a…c21e"}})));
    // The history section was already shown signed out, so what it holds is dropped. The new
    // replies have to be registered first, or the reload could miss them.
    context.historyProvider().invalidate();

    shot.resize(1280, 800);
    context.navigationIndexProvider().setIndex(NavigationIndex::History);
    shot.rest();
    shot.shoot(QStringLiteral("history.png"), 1500);

    shot.scrollToEnd(QStringLiteral("historyFlickable"));
    shot.shoot(QStringLiteral("history-scrolled.png"));

    context.navigationIndexProvider().setIndex(NavigationIndex::Settings);
    shot.shoot(QStringLiteral("settings.png"));
    shot.resize(800, 600);
    shot.scrollToEnd(QStringLiteral("settingsFlickable"));
    shot.shoot(QStringLiteral("settings-narrow-scrolled.png"));
    shot.scrollToStart(QStringLiteral("settingsFlickable"));
    shot.resize(1280, 800);

    // Found while the settings section is showing. showUpdate uses the pointer again, so the
    // section must not change until both updates have been shown.
    QObject *settings = shot.find(QStringLiteral("settingsScreen"));
    QVariant dialog;
    // Functions declared in QML without types take and return QVariant, so the call is matched
    // with that type. If it fails, dialog stays empty and the close is skipped.
    QMetaObject::invokeMethod(settings, "openCookieDialog", Q_RETURN_ARG(QVariant, dialog));
    shot.shoot(QStringLiteral("cookie-dialog.png"));
    if (auto *popup = dialog.value<QObject *>())
        QMetaObject::invokeMethod(popup, "close");
    QTest::qWait(settleMs);

    // Shows the dialog with fixed update data, takes the picture and closes it through the
    // returned object, so the next call starts without a dialog on top.
    const auto showUpdate = [&](bool required, const QString &name) {
        const QVariantMap update{{"version", "1.2.0"},
                                 {"downloadUrl", "https://example.com/VeltoPID-1.2.0-setup.exe"},
                                 {"changelog", QStringList{QStringLiteral("下载失败的页面可以单独重试"),
                                                           QStringLiteral("历史列表支持下拉刷新"),
                                                           QStringLiteral("修复部分链接无法解析的问题")}},
                                 {"forceUpdate", required}};
        QVariant shown;
        QMetaObject::invokeMethod(settings, "showUpdate", Q_RETURN_ARG(QVariant, shown),
                                  Q_ARG(QVariant, QStringLiteral("1.0.0+1")), Q_ARG(QVariant, update));
        shot.shoot(name);
        if (auto *popup = shown.value<QObject *>())
            QMetaObject::invokeMethod(popup, "close");
        QTest::qWait(settleMs);
    };
    showUpdate(false, QStringLiteral("update-dialog.png"));
    showUpdate(true, QStringLiteral("update-dialog-required.png"));

    context.navigationIndexProvider().setIndex(NavigationIndex::Resolve);
    shot.shoot(QStringLiteral("side-panel-ads.png"));
    shot.resize(800, 900);
    QMetaObject::invokeMethod(shell, "toggleDrawer");
    shot.shoot(QStringLiteral("drawer-ads.png"));
    QMetaObject::invokeMethod(shell, "toggleDrawer");
    QTest::qWait(settleMs);
}

} // namespace

int main(int argc, char **argv)
{
    testenv::isolate();
    // The window's own folder chooser, whatever platform theme this machine has.
    qputenv("VELTOPID_FOLDER_DIALOG", "builtin");
    // Created after the environment is set, as code started from here on may read it. It also
    // takes Qt's own options, such as -platform, out of arguments(), so they do not upset the
    // count below.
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
    WindowContext windowContext(context);
    // Lets the restoring of a session end before the window is built, so the first pictures show a
    // settled state.
    testing::wait(context.authControllerProvider().restored());

    serveAdverts(fixture);
    // Declared after the fixture and windowContext, so it is destroyed before them, and the QML
    // objects go while what they use still exists.
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    windowContext.prepareEngine(engine);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/VeltoPid/app/qml/Main.qml")));
    // rootObjects is empty when the QML fails to load, and the cast gives null for a root that is
    // not a window; both end in the shell check below.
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
    // The sections first: the login page opened last stays over the window.
    signedOutSectionScenes(shot, context);
    signedOutScenes(shot, fixture, shell);
    homeScenes(shot, fixture, windowContext, downloads.path());
    worksScenes(shot, fixture, downloads.path());
    signedInSectionScenes(shot, fixture, shell);
    return shot.ok() ? 0 : 1;
}
