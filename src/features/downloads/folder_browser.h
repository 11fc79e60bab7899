// What the window's own folder chooser shows: the folders inside one folder (no files, no hidden
// folders), sorted as a person reads them, with going up, going in and making a new folder.
#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class FolderBrowser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)
    Q_PROPERTY(QStringList folders READ folders NOTIFY folderChanged)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY folderChanged)
    // Set when the list was cut at kMaxEntries.
    Q_PROPERTY(bool truncated READ truncated NOTIFY folderChanged)

public:
    // A folder with more entries than this shows the first ones only.
    static constexpr int kMaxEntries = 5000;
    static inline const QString kCannotOpen = QStringLiteral("无法打开该目录");

    explicit FolderBrowser(QObject *parent = nullptr);

    QString folder() const { return m_folder; }
    QStringList folders() const { return m_folders; }
    bool canGoUp() const;
    bool truncated() const { return m_truncated; }

    // Shows `path` (made absolute). Returns "" or the reason it could not be shown; the folder shown
    // before stays then.
    Q_INVOKABLE QString open(const QString &path);
    Q_INVOKABLE QString enter(const QString &name);
    Q_INVOKABLE void goUp();
    // Makes the folder `name` inside the one shown and shows it. Returns "" or the reason it failed.
    Q_INVOKABLE QString createFolder(const QString &name);
    // Where a choice starts: `preferred` when it is a folder, else the user's pictures folder, else home.
    Q_INVOKABLE static QString startFolder(const QString &preferred);

signals:
    void folderChanged();

private:
    QString m_folder;
    QStringList m_folders;
    bool m_truncated = false;
};
