// The local settings and the remote configuration controller.
#include "core/network/api_client.h"
#include "core/providers/remote_config_controller.h"
#include "features/settings/settings_controller.h"
#include "support/app_fixture.h"
#include "support/coro_wait.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QSettings>
#include <QtTest>

// The tests work on two levels. Those about stored settings build a SettingsController directly on
// QSettings; those about the folder chooser and the remote configuration take their controllers
// from a context of the fixture, which brings the fake service and the fake folders.
class TestSettingsAndConfig : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void defaultsWithEmptyStore();
    void storedModeMustMatchExactly_data();
    void storedModeMustMatchExactly();
    void settingsSurviveANewController();
    void choicesThatAreNoSettingChangeNothing_data();
    void choicesThatAreNoSettingChangeNothing();
    void pickedFolderBecomesTheDefault();
    void refreshMovesTheClientToTheNewBase();
    void refreshFallingBackToCacheSaysSo();

private:
    std::unique_ptr<AppFixture> m_app;
};

void TestSettingsAndConfig::init()
{
    // QSettings outlives a test, so it is emptied first; a mode left by an earlier test would
    // break the checks on defaults. No context is made here: a test that needs one calls
    // newContext() itself.
    QSettings().clear();
    m_app = std::make_unique<AppFixture>();
}

void TestSettingsAndConfig::cleanup()
{
    m_app.reset();
}

void TestSettingsAndConfig::defaultsWithEmptyStore()
{
    SettingsController settings(nullptr);
    QCOMPARE(settings.state().defaultCacheMode, CacheMode::Temporary);
    // No folder is an absent value, not an empty string.
    QCOMPARE(settings.state().downloadDirectory, std::nullopt);
}

void TestSettingsAndConfig::storedModeMustMatchExactly_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<CacheMode>("expected");
    QTest::newRow("keep") << "keep" << CacheMode::Keep;
    QTest::newRow("none") << "none" << CacheMode::None;
    // Case and spaces count: neither "Keep" nor " keep" is taken for "keep", and both give the
    // default mode.
    QTest::newRow("other case") << "Keep" << CacheMode::Temporary;
    QTest::newRow("padded") << " keep" << CacheMode::Temporary;
    QTest::newRow("unknown") << "forever" << CacheMode::Temporary;
}

void TestSettingsAndConfig::storedModeMustMatchExactly()
{
    QFETCH(QString, stored);
    QFETCH(CacheMode, expected);
    // Stored before the controller is built, because the state is checked right after construction
    // with no separate load.
    QSettings().setValue("default_cache_mode", stored);
    SettingsController settings(nullptr);
    QCOMPARE(settings.state().defaultCacheMode, expected);
}

void TestSettingsAndConfig::settingsSurviveANewController()
{
    {
        // The inner scope destroys this controller before the next one is built, so what the
        // second shows can only come from the store.
        SettingsController settings(nullptr);
        testing::wait(settings.setDownloadDirectory("/srv/old"));
        testing::wait(settings.setCacheMode(CacheMode::Keep));
        QCOMPARE(settings.state().downloadDirectory, QString("/srv/old")); // the folder stays as it was
        testing::wait(settings.setDownloadDirectory("/srv/pictures"));
        QCOMPARE(settings.state().defaultCacheMode, CacheMode::Keep); // and the mode too
    }
    SettingsController reloaded(nullptr);
    QCOMPARE(reloaded.state().defaultCacheMode, CacheMode::Keep);
    QCOMPARE(reloaded.state().downloadDirectory, QString("/srv/pictures"));
    QCOMPARE(QSettings().value("default_cache_mode").toString(), QString("keep"));
}

void TestSettingsAndConfig::choicesThatAreNoSettingChangeNothing_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("folder");
    QTest::newRow("no mode, no folder") << "" << "";
    QTest::newRow("unknown mode") << "forever" << "";
    QTest::newRow("mode in another case") << "None" << "";
}

// The interface's choices: only one of the three modes or a real folder changes anything.
void TestSettingsAndConfig::choicesThatAreNoSettingChangeNothing()
{
    QFETCH(QString, mode);
    QFETCH(QString, folder);
    SettingsController settings(nullptr);
    // Both values differ from the defaults, so a wrong choice that reset them to Temporary or to
    // no folder would be noticed.
    testing::wait(settings.setCacheMode(CacheMode::Keep));
    testing::wait(settings.setDownloadDirectory("/srv/pictures"));
    // Created after the two settings above, so their signals are not counted.
    QSignalSpy published(&settings, &SettingsController::stateChanged);
    settings.chooseCacheMode(mode);
    settings.chooseDownloadDirectory(folder);
    QCOMPARE(published.size(), 0);
    QCOMPARE(settings.state().defaultCacheMode, CacheMode::Keep);
    QCOMPARE(settings.state().downloadDirectory, QString("/srv/pictures"));
    QCOMPARE(QSettings().value("default_cache_mode").toString(), QString("keep"));
    QCOMPARE(QSettings().value("download_directory").toString(), QString("/srv/pictures"));

    // A valid name goes through the same call and takes effect before it returns, so the checks
    // above did not merely look too early.
    settings.chooseCacheMode("none");
    QCOMPARE(settings.state().defaultCacheMode, CacheMode::None);
}

void TestSettingsAndConfig::pickedFolderBecomesTheDefault()
{
    SettingsController &settings = m_app->newContext().settingsProvider();
    // No folder stands for a chooser that gave no choice.
    m_app->folders.setFolder(std::nullopt);
    settings.pickDownloadDirectory();
    // Picking returns before the chooser has answered, so the test waits until it was asked, then
    // checks that the setting is still unset.
    QTRY_COMPARE(m_app->folders.timesAsked(), 1);
    QCOMPARE(settings.state().downloadDirectory, std::nullopt);
    m_app->folders.setFolder(QString("/srv/chosen"));
    settings.pickDownloadDirectory();
    QTRY_COMPARE(settings.state().downloadDirectory, QString("/srv/chosen"));
}

void TestSettingsAndConfig::refreshMovesTheClientToTheNewBase()
{
    AppContext &context = m_app->newContext();
    ApiClient &api = context.apiClientProvider();
    RemoteConfigController &config = context.remoteConfigProvider();
    QCOMPARE(api.baseUrl(), QString("http://localhost:%1").arg(m_app->service.port()));

    FakeService moved;
    QVERIFY(moved.start());
    // The path /v2 is part of the new base, so the test also covers a base that is more than host
    // and port.
    const QString newBase = QString("http://localhost:%1/v2").arg(moved.port());
    m_app->service.on(
        "GET", "/veltopid.txt",
        FakeResponse::text(200, QJsonDocument(QJsonObject{{"backendBaseUrl", newBase}}).toJson()));
    // The spy starts before the refresh, which must publish exactly one change.
    QSignalSpy changed(&config, &RemoteConfigController::stateChanged);
    const AppRemoteConfig result = testing::wait(config.refresh());
    QCOMPARE(result.backendBaseUrl, newBase);
    QCOMPARE(config.state().fromCache, false);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(api.baseUrl(), newBase);

    moved.on("GET", "/v2/api/pixiv/cookie",
             FakeResponse::json(200, AppFixture::ok(QJsonObject{{"bound", false}})));
    // The client obtained before the refresh is used again: /api/pixiv/cookie now reaches the
    // second service as /v2/api/pixiv/cookie, with the base path kept in front.
    testing::wait(api.json("/api/pixiv/cookie"));
    QCOMPARE(moved.count("GET", "/v2/api/pixiv/cookie"), 1);
}

void TestSettingsAndConfig::refreshFallingBackToCacheSaysSo()
{
    RemoteConfigController &config = m_app->newContext().remoteConfigProvider();
    QCOMPARE(config.state().fromCache, false);
    // The connection is dropped, so there is no answer to read. The refresh still ends without
    // throwing and marks its state as cached.
    m_app->service.on("GET", "/veltopid.txt", FakeResponse::dropped());
    testing::wait(config.refresh());
    QCOMPARE(config.state().fromCache, true);
    QCOMPARE(config.stateMap().value("fromCache").toBool(), true);
    // The client and the published configuration must name the same base after falling back too.
    QCOMPARE(m_app->context().apiClientProvider().baseUrl(), config.state().backendBaseUrl);
}

VELTOPID_TEST_MAIN(TestSettingsAndConfig)
#include "tst_settings_and_config.moc"
