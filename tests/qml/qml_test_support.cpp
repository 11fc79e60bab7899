/*
 * Lets QML tests script a fake service, drive the app's real controllers and read back what was
 * requested, opened or saved. One fixture lives for the whole run, and reset() returns it to a
 * signed-out start. Methods that change the configuration document set a shared flag, which makes
 * the next reset() fetch the plain document again. Answers have to be scripted before the action
 * that asks for them. Most controller calls are waited for, so their effects are in place on
 * return; choosing a folder in the window is the exception.
 */
#include "qml_test_support.h"

#include "app/window_context.h"
#include "features/downloads/folder_dialog.h"
#include "core/platform/platform_services.h"
#include "core/providers/remote_config_controller.h"
#include "core/utils/app_error.h"
#include "features/auth/auth_controller.h"
#include "features/settings/settings_controller.h"
#include "features/shell/navigation_index.h"
#include "support/coro_wait.h"
#include "support/sample_artwork.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>

QmlTestSupport::QmlTestSupport()
    : m_fixture(std::make_unique<AppFixture>())
{
    m_window = std::make_unique<WindowContext>(m_fixture->newContext());
    reset();
}

// The order matters: the session is ended first, then the traces of doing so are wiped, and the
// settings and configuration are loaded last.
void QmlTestSupport::reset()
{
    // One context for the whole run: QML singletons keep pointing at its controllers, so it is brought
    // back to a signed-out start instead of being replaced.
    m_fixture->service.clearScripts();
    // Clearing the scripts removed every answer, so the sign-out below needs this one.
    m_fixture->service.on("POST", "/api/auth/logout", FakeResponse::json(200, AppFixture::ok(QJsonObject())));
    AuthController &auth = m_fixture->context().authControllerProvider();
    // Restoring has to finish before the sign-out, so that the two don't overlap.
    testing::wait(auth.restored());
    // A sign-out that fails must not stop the rest of the reset.
    try {
        testing::wait(auth.logout());
    } catch (const std::exception &) {
    }
    m_fixture->secure.values().clear();
    m_fixture->opener.result = true;
    // Drops the sign-out request too, so that requestCount() starts at zero for the test.
    m_fixture->service.clearRequests();
    m_fixture->context().navigationIndexProvider().setIndex(0);
    m_fixture->opener.refusedSchemes.clear();
    // No stored settings: the default cache mode and no download folder.
    QSettings settings;
    settings.remove(QLatin1String(SettingsController::kCacheModeKey));
    settings.remove(QLatin1String(SettingsController::kDownloadDirectoryKey));
    // Removing the keys changes only the store; loading again brings the controller back to the
    // defaults.
    testing::wait(m_fixture->context().settingsProvider().load());
    // The configuration document stays served, so that a refresh during a test finds it.
    serveConfig({}, m_configChanged);
    // Cleared only now because the call above passes the flag as `fetch`. Clearing it earlier
    // would leave the previous test's configuration in the controller.
    m_configChanged = false;
}

// Both addresses point back at the fake service on its current port. Without `fetch` the document
// is only made available, and the controller keeps what it has.
void QmlTestSupport::serveConfig(const QVariantMap &windows, bool fetch)
{
    const QString base = QStringLiteral("http://localhost:%1").arg(m_fixture->service.port());
    QJsonObject document{{"backendBaseUrl", base}, {"loginUrl", base}};
    if (!windows.isEmpty())
        document.insert("windows", QJsonObject::fromVariantMap(windows));
    m_fixture->service.on("GET", "/veltopid.txt", FakeResponse::text(200, QJsonDocument(document).toJson()));
    if (fetch) {
        testing::wait(m_fixture->context().remoteConfigProvider().refresh());
        // The fetch itself must not show up in a test's request counts; earlier requests are
        // dropped with it.
        m_fixture->service.clearRequests();
    }
}

void QmlTestSupport::announceUpdate(const QVariantMap &windows)
{
    // Set before the fetch, so that the next reset() restores the document even if the wait
    // throws.
    m_configChanged = true;
    serveConfig(windows, true);
}

// "remote" fetches a good document. Any other value makes the service answer 503, and "builtIn"
// also overwrites the stored copy with text that can't be parsed, leaving neither source usable.
void QmlTestSupport::loadConfigFrom(const QString &source)
{
    m_configChanged = true;
    if (source == u"remote") {
        serveConfig({}, true);
        return;
    }
    m_fixture->service.on("GET", "/veltopid.txt", FakeResponse::text(503, "unavailable"));
    if (source == u"builtIn")
        QSettings().setValue(QLatin1String(AppConfigService::kCacheKey), QStringLiteral("{not json"));
    testing::wait(m_fixture->context().remoteConfigProvider().refresh());
    m_fixture->service.clearRequests();
}

QString QmlTestSupport::configUrl() const
{
    return m_fixture->config->documentUrl().toString();
}

// The body is sent exactly as given, without the AppFixture::ok() wrapping used elsewhere here, so
// the caller supplies the whole answer.
void QmlTestSupport::answer(const QString &method, const QString &path, int status, const QVariantMap &body,
                            int delayMs)
{
    m_fixture->service.on(method.toLatin1(), path,
                          FakeResponse::json(status, QJsonObject::fromVariantMap(body)).withDelay(delayMs));
}

// Scripts the login and the later user query with the same user data, so that the two agree. Only
// the login is delayed.
void QmlTestSupport::acceptLogin(const QString &username, int delayMs)
{
    m_fixture->service.on("POST", "/auth/login",
                          FakeResponse::json(200, AppFixture::ok(AppFixture::tokens(username))).withDelay(delayMs));
    m_fixture->service.on(
        "GET", "/api/auth/me",
        FakeResponse::json(200, AppFixture::ok(QJsonObject{{"mainUser", AppFixture::tokens(username)["user"]}})));
}

void QmlTestSupport::answerImage(const QString &path, int delayMs)
{
    QImage image(8, 8, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels until it is filled.
    image.fill(Qt::white);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    m_fixture->service.on("GET", path, FakeResponse::bytes(200, png, "image/png").withDelay(delayMs));
}

int QmlTestSupport::requestCount(const QString &method, const QString &path) const
{
    return m_fixture->service.count(method.toLatin1(), path);
}

// Looks at the latest request to the path whatever its method. An empty map can mean either no
// request or an empty body.
QVariantMap QmlTestSupport::lastBody(const QString &path) const
{
    const auto requests = m_fixture->service.requestsTo(path);
    return requests.isEmpty() ? QVariantMap() : requests.constLast().jsonBody().toVariantMap();
}

QVariantMap QmlTestSupport::lastBodyOf(const QString &method, const QString &path) const
{
    const auto requests = m_fixture->service.requestsTo(path);
    // Walks from the newest request back: after a POST and then a GET to one path, asking for POST
    // still finds the POST's body, where lastBody() would read the GET.
    for (auto it = requests.crbegin(); it != requests.crend(); ++it) {
        if (it->method == method.toLatin1())
            return it->jsonBody().toVariantMap();
    }
    return {};
}

void QmlTestSupport::storeSecret(const QString &key, const QString &value)
{
    m_fixture->secure.values().insert(key, value);
}

QStringList QmlTestSupport::openedLinks() const
{
    QStringList links;
    // Full encoding keeps escapes visible, so a space is compared as `%20`.
    for (const QUrl &url : m_fixture->opener.opened)
        links << url.toString(QUrl::FullyEncoded);
    return links;
}

void QmlTestSupport::setLinksOpen(bool open)
{
    m_fixture->opener.result = open;
}

void QmlTestSupport::offerSignInPage(const QString &page)
{
    // This is the fixture's own serveConfig(), not the method of this class.
    m_fixture->serveConfig({{"ssoAuthorizeUrl", page}});
    m_fixture->opener.refusedSchemes = {QStringLiteral("veltoacg")};
    // The next test starts from the plain document again.
    m_configChanged = true;
}

// The answers are scripted before login() runs, and the wait returns once it has finished.
void QmlTestSupport::signIn(const QString &username)
{
    acceptLogin(username);
    testing::wait(m_fixture->context().authControllerProvider().login(username, QStringLiteral("pw"), true));
}

QVariantMap QmlTestSupport::serveArtwork(const QString &pixivId, int pages, int resolveDelayMs)
{
    const QJsonObject artwork = sample::artwork(pixivId, pages);
    sample::serve(m_fixture->service, artwork);
    // sample::serve() has already scripted an immediate resolve answer; this later one takes its
    // place.
    if (resolveDelayMs > 0)
        m_fixture->service.on("POST", "/api/pixiv/resolve",
                              FakeResponse::json(200, AppFixture::ok(artwork)).withDelay(resolveDelayMs));
    return artwork.toVariantMap();
}

void QmlTestSupport::serveWorks(const QStringList &pixivIds, int pages)
{
    QMap<QString, QJsonObject> works;
    for (const QString &id : pixivIds) {
        works.insert(id, sample::artwork(id, pages, QStringLiteral("作品 ") + id));
        // Each work's pictures; the standing resolve answer that comes with them is replaced below.
        sample::serve(m_fixture->service, works.value(id));
    }
    // One handler answers for all the works by looking up the requested id. It holds its own copy
    // of the map because it runs after this method has returned.
    m_fixture->service.onRequest("POST", "/api/pixiv/resolve", [works](const RecordedRequest &request) {
        const QString input = request.jsonBody().value(QStringLiteral("input")).toString();
        // Only an exact id matches; other input gets the 404 for a missing work.
        if (!works.contains(input))
            return FakeResponse::json(404, AppFixture::failure(QStringLiteral("作品不存在或已被删除")));
        return FakeResponse::json(200, AppFixture::ok(works.value(input)));
    });
}

void QmlTestSupport::serveAuthor(const QString &authorId, const QString &name, const QStringList &pixivIds, int pages,
                                 int resolvable)
{
    // A negative `resolvable` makes every work resolvable. With five ids and `resolvable` 2, the
    // author's list still shows five, but resolving the last three gives 404.
    serveWorks(resolvable < 0 ? pixivIds : pixivIds.mid(0, resolvable), pages);
    QJsonArray all;
    for (const QString &id : pixivIds) {
        const QString cover = QStringLiteral("/api/pixiv/covers/") + id;
        all.append(QJsonObject{{"pixivId", id}, {"title", QStringLiteral("作品 ") + id}, {"pageCount", pages},
                               {"type", "illust"}, {"coverUrl", cover}});
        m_fixture->service.on("GET", cover, FakeResponse::bytes(200, sample::picture(144, 200, 0), "image/jpeg"));
    }
    m_fixture->service.onRequest(
        "GET", QStringLiteral("/api/pixiv/users/%1/works").arg(authorId), [all, authorId, name](const RecordedRequest &request) {
            const int offset = request.query.queryItemValue(QStringLiteral("offset")).toInt();
            const int slice = request.query.queryItemValue(QStringLiteral("limit")).toInt();
            QJsonArray works;
            // Stops at the end of the list or of the slice: with five works, offset 4 and limit 3
            // return one work while `total` stays 5. A missing limit reads as 0 and gives an empty
            // page.
            for (int i = offset; i < all.size() && i < offset + slice; ++i)
                works.append(all[i]);
            return FakeResponse::json(200, AppFixture::ok(QJsonObject{{"author", QJsonObject{{"id", authorId}, {"name", name}}},
                                                                      {"total", all.size()},
                                                                      {"offset", offset},
                                                                      {"works", works}}));
        });
}

QString QmlTestSupport::useDownloadFolder()
{
    // Replacing the pointer deletes the previous temporary folder with its files, so each call
    // starts empty.
    m_downloads = std::make_unique<QTemporaryDir>();
    m_fixture->folders.setFolder(m_downloads->path());
    return m_downloads->path();
}

// The chooser now yields no folder, and downloadedFiles() returns an empty list because the old
// folder is gone.
void QmlTestSupport::refuseDownloadFolder()
{
    m_downloads.reset();
    m_fixture->folders.setFolder(std::nullopt);
}

QStringList QmlTestSupport::downloadedFiles() const
{
    return m_downloads ? QDir(m_downloads->path()).entryList(QDir::Files, QDir::Name) : QStringList();
}

// Returns while the choice is still open. The result stays empty until then and later becomes
// "folder:" with the path, "none", or "failed:" with the message.
void QmlTestSupport::chooseFolderInWindow(const QString &title)
{
    m_folderChoice.clear();
    // Everything is passed as a parameter because parameters live in the coroutine's frame, while
    // captures would die with this temporary lambda at the first suspension.
    [](QPointer<QmlTestSupport> self, DialogFolderChooser &chooser, QString title) -> QCoro::Task<> {
        QString choice;
        try {
            const std::optional<QString> folder = co_await chooser.chooseFolder(title);
            choice = folder ? QStringLiteral("folder:") + *folder : QStringLiteral("none");
        } catch (const std::exception &error) {
            choice = QStringLiteral("failed:") + errorMessage(error);
        }
        // The support object may be destroyed while the dialog waits; the QPointer is then null
        // and the result is dropped.
        if (self)
            self->m_folderChoice = choice;
    }(this, m_window->folderDialog(), title);
}

// Names may be nested, such as "a/b", since mkpath() creates the parents. A second call deletes
// the earlier tree.
QString QmlTestSupport::makeFolders(const QStringList &names)
{
    m_folders = std::make_unique<QTemporaryDir>();
    for (const QString &name : names)
        QDir(m_folders->path()).mkpath(name);
    QFile file(QDir(m_folders->path()).filePath(QStringLiteral("picture.png")));
    // Opening for writing is enough to create the file, which stays empty beside the folders.
    file.open(QIODevice::WriteOnly);
    return m_folders->path();
}
