/*
 * Turns a dialog shown by the interface into a result a coroutine can await. chooseFolder()
 * requests the dialog and suspends until answered() is emitted, which the accepting, rejecting,
 * unavailable and abandoning methods do. That signal does not say which request it belongs to, so
 * one answer reaches every wait then pending.
 */
#include "features/downloads/folder_dialog.h"

#include "core/state/instance_registry.h"
#include "core/utils/app_error.h"

#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>

bool WindowUrlOpener::openUrl(const QUrl &url)
{
    return wouldOpen(url) && QDesktopServices::openUrl(url);
}

DialogFolderChooser::DialogFolderChooser(QObject *parent)
    : QObject(parent)
{}

DialogFolderChooser *DialogFolderChooser::create(QQmlEngine *, QJSEngine *)
{
    return InstanceRegistry::qmlSingleton<DialogFolderChooser>();
}

QCoro::Task<std::optional<QString>> DialogFolderChooser::chooseFolder(QString title)
{
    // Guards the members after the wait, as this object may be gone by then.
    QPointer<DialogFolderChooser> self(this);
    ++m_waiting;
    emit waitingChanged();
    // Asked for on the next turn of the event loop, once this wait listens: an interface that cannot
    // show any dialog answers at once.
    QTimer::singleShot(0, this, [this, title] { emit folderRequested(title); });
    const auto [folder, failed] = co_await qCoro(this, &DialogFolderChooser::answered);
    if (self) {
        --m_waiting;
        emit waitingChanged();
    }
    if (failed)
        throw AppError(kUnavailable);
    co_return folder;
}

void DialogFolderChooser::abandon()
{
    // Without a wait there is no dialog to dismiss.
    if (m_waiting == 0)
        return;
    emit dismissRequested();
    emit answered(std::nullopt, false);
}

bool DialogFolderChooser::nativeDialogs()
{
    const QByteArray forced = qgetenv("VELTOPID_FOLDER_DIALOG");
    if (forced == "builtin")
        return false;
    const QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme();
    return theme && theme->usePlatformNativeDialog(QPlatformTheme::FileDialog);
}

void DialogFolderChooser::accept(const QUrl &folder)
{
    // A plain path such as "/home/a" has no file scheme, and toString() passes it on unchanged.
    acceptPath(folder.isLocalFile() ? folder.toLocalFile() : folder.toString());
}

void DialogFolderChooser::acceptPath(const QString &folder)
{
    // An empty path must stay empty: QDir would turn it into the working directory, and a choice
    // of nothing would look like a picked folder.
    const QString path = folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath());
    emit answered(path.isEmpty() ? std::nullopt : std::optional<QString>(path), false);
}

void DialogFolderChooser::reject()
{
    emit answered(std::nullopt, false);
}

void DialogFolderChooser::unavailable()
{
    emit answered(std::nullopt, true);
}
