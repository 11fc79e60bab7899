/*
 * Holds the settings in m_state, fills it from QSettings on construction and writes each change
 * back under its own key. A setter changes a copy, publishes it and then stores the value, so the
 * interface does not wait for the store. The methods returning a task contain no wait and finish
 * within the call. The choose methods filter what the interface sends before they reach the
 * setters.
 */
#include "features/settings/settings_controller.h"

#include "core/platform/platform_services.h"

#include <QPointer>
#include <QSettings>

// Starts from a copy, so skipExisting and saveMetadata carry over. An empty string counts as a
// given directory and would set one; callers filter it out beforehand.
SettingsState SettingsState::copyWith(std::optional<CacheMode> mode, std::optional<QString> directory) const
{
    SettingsState next = *this;
    next.defaultCacheMode = mode.value_or(defaultCacheMode);
    if (directory)
        next.downloadDirectory = directory;
    return next;
}

SettingsController::SettingsController(QObject *parent)
    : QObject(parent)
{
    // Nobody can be connected to stateChanged() yet, so the loaded values are first seen by
    // reading state().
    load();
}

// Emits even when the new state equals the old one.
void SettingsController::publish(SettingsState state)
{
    m_state = std::move(state);
    emit stateChanged();
}

QCoro::Task<> SettingsController::load()
{
    // QSettings answers from memory after its first read and writes through to disk on its own; an
    // unreadable store simply yields no values.
    const QSettings settings;
    const QVariant mode = settings.value(QLatin1String(kCacheModeKey));
    const QVariant directory = settings.value(QLatin1String(kDownloadDirectoryKey));
    SettingsState loaded;
    // A missing key gives an invalid variant, which is passed on as no value so that parse() picks
    // the default.
    loaded.defaultCacheMode =
        cacheMode::parse(mode.isValid() ? std::optional<QString>(mode.toString()) : std::nullopt);
    if (directory.isValid() && !directory.toString().isEmpty())
        loaded.downloadDirectory = directory.toString();
    // Anything but a stored true leaves a choice off, as it starts.
    loaded.skipExisting = settings.value(QLatin1String(kSkipExistingKey)).toString() == u"true";
    loaded.saveMetadata = settings.value(QLatin1String(kSaveMetadataKey)).toString() == u"true";
    publish(loaded);
    co_return;
}

QCoro::Task<> SettingsController::setDownloadDirectory(QString directory)
{
    publish(m_state.copyWith(std::nullopt, directory));
    QSettings().setValue(QLatin1String(kDownloadDirectoryKey), directory);
    co_return;
}

QCoro::Task<> SettingsController::setCacheMode(CacheMode mode)
{
    publish(m_state.copyWith(mode));
    // Stored as the API value, the form that load() gives to parse().
    QSettings().setValue(QLatin1String(kCacheModeKey), cacheMode::apiValue(mode));
    co_return;
}

void SettingsController::setSkipExisting(bool skip)
{
    // copyWith() has no argument for this field, so the copy is made by hand, as in
    // setSaveMetadata().
    SettingsState next = m_state;
    next.skipExisting = skip;
    publish(next);
    QSettings().setValue(QLatin1String(kSkipExistingKey), skip);
}

void SettingsController::setSaveMetadata(bool save)
{
    SettingsState next = m_state;
    next.saveMetadata = save;
    publish(next);
    QSettings().setValue(QLatin1String(kSaveMetadataKey), save);
}

QVariantList SettingsController::cacheModes()
{
    QVariantList modes;
    for (const CacheMode mode : cacheMode::all)
        modes << QVariantMap{{QStringLiteral("value"), cacheMode::apiValue(mode)},
                             {QStringLiteral("label"), cacheMode::label(mode)},
                             {QStringLiteral("description"), cacheMode::description(mode)}};
    return modes;
}

void SettingsController::chooseCacheMode(const QString &apiValue)
{
    // parse() falls back to the default, which is right for a stored value but not for a choice.
    for (const CacheMode mode : cacheMode::all) {
        if (cacheMode::apiValue(mode) == apiValue) {
            setCacheMode(mode);
            return;
        }
    }
}

void SettingsController::chooseDownloadDirectory(const QString &directory)
{
    if (!directory.isEmpty())
        setDownloadDirectory(directory);
}

void SettingsController::pickDownloadDirectory()
{
    if (!m_folderChooser)
        return;
    // The controller may be gone by the time the dialog is answered, hence the guarded pointer.
    // The chooser is a plain pointer and must live until then.
    [](QPointer<SettingsController> self, FolderChooser *chooser) -> QCoro::Task<> {
        const std::optional<QString> folder = co_await chooser->chooseFolder(QStringLiteral("选择默认保存目录"));
        if (self && folder && !folder->isEmpty())
            self->setDownloadDirectory(*folder);
    }(this, m_folderChooser);
}
