#include "core/config/app_config_service.h"

#include "build_info.h"
#include "core/config/version_compare.h"
#include "core/utils/format_error.h"

#include <QDateTime>
#include <QSettings>
#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {

class FetchFailed : public std::exception {};

} // namespace

AppConfigService::AppConfigService(QUrl documentUrl, HttpTimeouts timeouts, QObject *parent)
    : QObject(parent)
    , m_documentUrl(std::move(documentUrl))
    , m_timeouts(timeouts)
{}

AppConfigService &AppConfigService::instance()
{
    static AppConfigService service(QUrl(QString::fromUtf8(buildinfo::defaultConfigUrl)));
    return service;
}

HttpTimeouts AppConfigService::defaultTimeouts()
{
    return {8s, 8s};
}

QCoro::Task<AppRemoteConfig> AppConfigService::fetch() const
{
    QUrl url = m_documentUrl;
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("t"));
    query.addQueryItem(QStringLiteral("t"), QString::number(QDateTime::currentMSecsSinceEpoch()));
    url.setQuery(query);

    HttpRequest request;
    request.url = url;
    request.headers = {{"Cache-Control", "no-cache"}};
    request.timeouts = m_timeouts;
    const HttpResponse response = co_await HttpClient().send(std::move(request));
    if (!response.isSuccess())
        throw FetchFailed();

    const QString text = QString::fromUtf8(response.body);
    AppRemoteConfig parsed = AppRemoteConfig::fromText(text, false);

    // The document that arrived is the one in force; a profile that cannot keep it only costs the
    // fallback of a later offline start. The same document as last time leaves the file alone: rewriting
    // it would cost a locked, synced write on every start and every command.
    QSettings settings;
    if (settings.value(QLatin1String(kCacheKey)).toString() == text)
        co_return parsed;
    settings.setValue(QLatin1String(kCacheKey), text);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qWarning("Could not cache the configuration document in %s (settings status %d)",
                 qPrintable(settings.fileName()), int(settings.status()));
    co_return parsed;
}

QCoro::Task<AppRemoteConfig> AppConfigService::refresh()
{
    try {
        setConfig(co_await fetch());
        // QCoro 0.8 moves from a non-const lvalue given to co_return; hand it a copy.
        co_return AppRemoteConfig(m_config);
    } catch (const FetchFailed &) {
    } catch (const FormatError &) {
    }

    // Nothing usable arrived: the cache decides, and without one the configuration stays as it is.
    const QString cached = QSettings().value(QLatin1String(kCacheKey)).toString();
    if (!cached.trimmed().isEmpty()) {
        try {
            setConfig(AppRemoteConfig::fromText(cached, true));
        } catch (const FormatError &) {
            setConfig(AppRemoteConfig::fallback());
        }
    }
    co_return AppRemoteConfig(m_config);
}

bool AppConfigService::hasUpdate(const QString &currentVersion) const
{
    return m_config.windows.isConfigured() && compareVersions(m_config.windows.version, currentVersion) > 0;
}

void AppConfigService::setConfig(const AppRemoteConfig &config)
{
    if (config == m_config)
        return;
    m_config = config;
    emit configChanged(m_config);
}
