// Holds the remote configuration in force and fetches it again on request, falling back to the
// cached document and then to the built-in values. A refresh never fails.
#pragma once

#include "core/config/app_remote_config.h"
#include "core/network/http_client.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>

class AppConfigService : public QObject {
    Q_OBJECT
public:
    // The preferences key holding the last good document, byte for byte as received.
    static constexpr const char *kCacheKey = "veltopid_remote_config_v1";

    explicit AppConfigService(QUrl documentUrl, HttpTimeouts timeouts = defaultTimeouts(),
                              QObject *parent = nullptr);

    // The process-wide service; its document address is set once at start-up.
    static AppConfigService &instance();
    static HttpTimeouts defaultTimeouts();

    const AppRemoteConfig &config() const { return m_config; }
    QUrl documentUrl() const { return m_documentUrl; }
    void setDocumentUrl(const QUrl &url) { m_documentUrl = url; }

    QCoro::Task<AppRemoteConfig> refresh();

    // True when the published desktop build is newer than currentVersion. Throws FormatError when a
    // version holds a number too large to compare.
    bool hasUpdate(const QString &currentVersion) const;

signals:
    void configChanged(const AppRemoteConfig &config);

private:
    QCoro::Task<AppRemoteConfig> fetch() const;
    void setConfig(const AppRemoteConfig &config);

    QUrl m_documentUrl;
    HttpTimeouts m_timeouts;
    AppRemoteConfig m_config;
};
