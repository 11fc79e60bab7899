// The window's folder chooser and the desktop's link handler as the window reaches it.
#pragma once

#include "core/platform/platform_services.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// The window's chooser: asks the interface to show its folder dialog and waits for the answer. The
// window holds the dialogs and answers through the QML singleton `FolderChooser`: the desktop's own
// dialog where the session offers one, else the application's own chooser.
class DialogFolderChooser : public QObject, public FolderChooser {
    Q_OBJECT
    QML_NAMED_ELEMENT(FolderChooser)
    QML_SINGLETON
    Q_PROPERTY(bool nativeDialogs READ nativeDialogs CONSTANT)
    Q_PROPERTY(bool waiting READ waiting NOTIFY waitingChanged)
public:
    // No default argument: QML would build its own instance with a default constructor.
    explicit DialogFolderChooser(QObject *parent);
    static DialogFolderChooser *create(QQmlEngine *, QJSEngine *);

    QCoro::Task<std::optional<QString>> chooseFolder(QString title) override;
    void abandon() override;

    // Whether the desktop's platform theme brings a folder dialog of its own (a GTK theme, the desktop
    // portal). VELTOPID_FOLDER_DIALOG=builtin always takes the application's own chooser.
    static bool nativeDialogs();
    bool waiting() const { return m_waiting > 0; }

    // The dialog's answers: a picked folder (a local file URL or a path), a cancel, or no dialog at all.
    Q_INVOKABLE void accept(const QUrl &folder);
    Q_INVOKABLE void acceptPath(const QString &folder);
    Q_INVOKABLE void reject();
    Q_INVOKABLE void unavailable();

signals:
    // The interface opens its folder dialog with this title.
    void folderRequested(const QString &title);
    // The interface closes the dialog it shows: the choice was abandoned.
    void dismissRequested();
    void answered(const std::optional<QString> &folder, bool failed);
    void waitingChanged();

private:
    int m_waiting = 0;
};

// The desktop's link handler through the toolkit, which also knows the desktop portal of a sandboxed
// session.
class WindowUrlOpener : public DesktopUrlOpener {
public:
    bool openUrl(const QUrl &url) override;
};
