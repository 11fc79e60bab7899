/*
 * Brings up a whole application context against an in-process service. The constructor starts that
 * service before anything else, because the configuration's address and content are made from it.
 * newContext() then joins the configuration with the fixture's own secure store, link opener and
 * folder chooser. These outlast each context, so what a test stores beforehand is there for the
 * next one.
 */
#include "support/app_fixture.h"

#include "support/coro_wait.h"

#include <QJsonDocument>
#include <chrono>

using namespace std::chrono_literals;

AppFixture::AppFixture()
{
    service.start();
    // "localhost": the configuration only accepts plain http to the local host by name or loopback.
    config = std::make_unique<AppConfigService>(service.url("/veltopid.txt"), HttpTimeouts{1s, 2s});
    serveConfig();
}

void AppFixture::serveConfig(const QJsonObject &extra)
{
    const QString base = QStringLiteral("http://localhost:%1").arg(service.port());
    QJsonObject document{{"backendBaseUrl", base}, {"loginUrl", base}};
    // Added last, so a member of the same name replaces the default address.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        document.insert(it.key(), it.value());
    service.on("GET", "/veltopid.txt", FakeResponse::text(200, QJsonDocument(document).toJson()));
    // Waits for the fetch, so callers go on with the new document in force.
    testing::wait(config->refresh());
}

AppFixture::~AppFixture()
{
    // The context points at other members and must go before them.
    m_context.reset();
}

AppContext &AppFixture::newContext()
{
    m_context.reset();
    AppContextOptions options;
    options.secureStore = &secure;
    options.urlOpener = &opener;
    options.folderChooser = &folders;
    options.api = {{1s, 2s}, {1s, 2s}, pictureCache.path()};
    options.loginTimeouts = {1s, 2s};
    m_context = std::make_unique<AppContext>(*config, options);
    return *m_context;
}

QJsonObject AppFixture::ok(const QJsonValue &data)
{
    return {{"success", true}, {"data", data}};
}

QJsonObject AppFixture::failure(const QString &message)
{
    return {{"success", false}, {"message", message}};
}

QJsonObject AppFixture::tokens(const QString &username)
{
    return {{"token", "a1"},
            {"refreshToken", "r1"},
            {"refreshTokenExpiresAt", "2030-01-01T00:00:00Z"},
            {"user", QJsonObject{{"id", "7"}, {"username", username}}}};
}

void AppFixture::storeSession(const QString &username)
{
    secure.values().insert("access_token", "old-access");
    secure.values().insert("refresh_token", "old-refresh");
    secure.values().insert(
        "session_user",
        QString::fromUtf8(
            QJsonDocument(QJsonObject{{"id", "7"}, {"username", username}}).toJson(QJsonDocument::Compact)));
}
