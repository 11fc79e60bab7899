// The local settings: the cache mode sent with every lookup, the folder originals are saved to, and two
// choices about saving (skip pictures already in the folder, write the work's information beside them).
// Published first, then written to the preferences store without waiting.
#pragma once

#include "domain/models/cache_mode.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantList>
#include <optional>

class FolderChooser;

class SettingsState {
    Q_GADGET
    // The mode's API value: "temporary", "none" or "keep".
    Q_PROPERTY(QString defaultCacheMode READ cacheModeValue)
    Q_PROPERTY(QString downloadDirectory READ directoryText)
    Q_PROPERTY(bool hasDownloadDirectory READ hasDownloadDirectory)
    Q_PROPERTY(bool skipExisting MEMBER skipExisting)
    Q_PROPERTY(bool saveMetadata MEMBER saveMetadata)

public:
    CacheMode defaultCacheMode = CacheMode::Temporary;
    std::optional<QString> downloadDirectory;
    // A page whose identical bytes are in the folder under its plain name counts as saved, unwritten.
    bool skipExisting = false;
    // "<pid>.json" with the work's information is written beside its pictures.
    bool saveMetadata = false;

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
    Q_PROPERTY(SettingsState state READ state NOTIFY stateChanged)
    // The modes in the order the picker lists them: [{value, label, description}].
    Q_PROPERTY(QVariantList cacheModes READ cacheModes CONSTANT)

public:
    static constexpr const char *kCacheModeKey = "default_cache_mode";
    static constexpr const char *kDownloadDirectoryKey = "download_directory";
    static constexpr const char *kSkipExistingKey = "skip_existing";
    static constexpr const char *kSaveMetadataKey = "save_metadata";

    // Publishes the defaults and starts loading the stored values.
    // No default argument: QML would build its own instance with a default constructor.
    explicit SettingsController(QObject *parent);

    const SettingsState &state() const { return m_state; }

    QCoro::Task<> load();
    QCoro::Task<> setDownloadDirectory(QString directory);
    QCoro::Task<> setCacheMode(CacheMode mode);
    Q_INVOKABLE void setSkipExisting(bool skip);
    Q_INVOKABLE void setSaveMetadata(bool save);

    // Where pickDownloadDirectory() asks for a folder; the window's dialog in the application.
    void setFolderChooser(FolderChooser *chooser) { m_folderChooser = chooser; }

    static QVariantList cacheModes();

    // The interface's actions. A mode that is not one of the three API values, and an empty folder,
    // change nothing.
    Q_INVOKABLE void chooseCacheMode(const QString &apiValue);
    Q_INVOKABLE void chooseDownloadDirectory(const QString &directory);
    // Asks for a folder titled "选择默认保存目录" and makes it the default; a cancel changes nothing.
    Q_INVOKABLE void pickDownloadDirectory();

signals:
    void stateChanged();

private:
    void publish(SettingsState state);

    SettingsState m_state;
    FolderChooser *m_folderChooser = nullptr;
};
