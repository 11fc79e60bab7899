// The two local settings: the cache mode sent with every lookup and the folder originals are saved to.
// Published first, then written to the preferences store without waiting.
#pragma once

#include "domain/models/cache_mode.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QJSEngine;
class QQmlEngine;

class SettingsState {
    Q_GADGET
    QML_VALUE_TYPE(settingsState)
    // The mode's API value: "temporary", "none" or "keep".
    Q_PROPERTY(QString defaultCacheMode READ cacheModeValue)
    Q_PROPERTY(QString downloadDirectory READ directoryText)
    Q_PROPERTY(bool hasDownloadDirectory READ hasDownloadDirectory)

public:
    CacheMode defaultCacheMode = CacheMode::Temporary;
    std::optional<QString> downloadDirectory;

    // An argument that is not given keeps the current value: a chosen folder is never taken away.
    SettingsState copyWith(std::optional<CacheMode> mode,
                           std::optional<QString> directory = std::nullopt) const;

    QString cacheModeValue() const { return cacheMode::apiValue(defaultCacheMode); }
    QString directoryText() const { return downloadDirectory.value_or(QString()); }
    bool hasDownloadDirectory() const { return downloadDirectory.has_value(); }

    bool operator==(const SettingsState &) const = default;
};

class SettingsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(SettingsState state READ state NOTIFY stateChanged)

public:
    static constexpr const char *kCacheModeKey = "default_cache_mode";
    static constexpr const char *kDownloadDirectoryKey = "download_directory";

    // Publishes the defaults and starts loading the stored values.
    // No default argument: QML would build its own instance with a default constructor.
    explicit SettingsController(QObject *parent);

    static SettingsController *create(QQmlEngine *, QJSEngine *);

    const SettingsState &state() const { return m_state; }

    QCoro::Task<> load();
    QCoro::Task<> setDownloadDirectory(QString directory);
    QCoro::Task<> setCacheMode(CacheMode mode);

    // The interface's actions.
    Q_INVOKABLE void chooseCacheMode(const QString &apiValue);
    Q_INVOKABLE void chooseDownloadDirectory(const QString &directory);

signals:
    void stateChanged();

private:
    void publish(SettingsState state);

    SettingsState m_state;
};
