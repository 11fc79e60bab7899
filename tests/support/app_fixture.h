// A whole application context wired to the fake service: in-memory secure store, isolated settings, a
// configuration that points at the fake service, short time-outs, and stand-ins for the desktop.
#pragma once

#include "app/app_context.h"
#include "core/config/app_config_service.h"
#include "core/platform/platform_services.h"
#include "core/storage/secure_store.h"
#include "support/fake_service.h"

#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

// Remembers every link it was asked to open and answers as told.
class RecordingUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl &url) override
    {
        opened << url;
        return result && !refusedSchemes.contains(url.scheme());
    }
    QList<QUrl> opened;
    bool result = true;
    // Schemes nothing on the desktop handles.
    QStringList refusedSchemes;
};

class AppFixture {
public:
    // Starts the fake service and serves it a configuration naming it as service and login base.
    AppFixture();
    ~AppFixture();

    // Serves the configuration document (naming the fake service, plus `extra` members) and
    // refreshes the configuration from it.
    void serveConfig(const QJsonObject &extra = {});
    // A fresh context (dropping the previous one); the secure store and settings stay.
    AppContext &newContext();
    AppContext &context() { return *m_context; }

    FakeService service;
    MemorySecureStore secure;
    FixedFolderChooser folders;
    RecordingUrlOpener opener;
    std::unique_ptr<AppConfigService> config;
    // The disk cache of pictures, empty at the start of every fixture.
    QTemporaryDir pictureCache;

    // {"success": true, "data": data}
    static QJsonObject ok(const QJsonValue &data);
    // {"success": false, "message": message}
    static QJsonObject failure(const QString &message);
    // A login answer for user `username` with tokens a1 / r1.
    static QJsonObject tokens(const QString &username = QStringLiteral("demo"));
    // Stores tokens and a cached user, as a previous run would have left them.
    void storeSession(const QString &username = QStringLiteral("cached"));

private:
    std::unique_ptr<AppContext> m_context;
};
