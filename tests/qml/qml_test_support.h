// What a QML test may ask of the fixture: the fake service's script and records, and the state of the
// application context.
#pragma once

#include "app/window_context.h"
#include "support/app_fixture.h"

#include <QObject>
#include <QTemporaryDir>
#include <QVariantMap>
#include <memory>

class QmlTestSupport : public QObject {
    Q_OBJECT
public:
    QmlTestSupport();

    // Back to a signed-out start with nothing stored, the first section selected and no scripted
    // answers; call from init() so that every test starts clean.
    Q_INVOKABLE void reset();

    // Scripts a JSON answer (the body as given) for a method and path of the fake service.
    Q_INVOKABLE void answer(const QString &method, const QString &path, int status, const QVariantMap &body,
                            int delayMs = 0);
    // Scripts a successful login / "/api/auth/me" for `username`.
    Q_INVOKABLE void acceptLogin(const QString &username, int delayMs = 0);
    // Scripts a small PNG picture (a white square) for GET `path`.
    Q_INVOKABLE void answerImage(const QString &path, int delayMs = 0);
    Q_INVOKABLE int requestCount(const QString &method, const QString &path) const;
    // The JSON body of the last request to `path`.
    Q_INVOKABLE QVariantMap lastBody(const QString &path) const;
    // The JSON body of the last `method` request to `path`.
    Q_INVOKABLE QVariantMap lastBodyOf(const QString &method, const QString &path) const;

    // Puts a value into the secure store, as an earlier run would have left it.
    Q_INVOKABLE void storeSecret(const QString &key, const QString &value);

    // The links the application asked the desktop to open, oldest first.
    Q_INVOKABLE QStringList openedLinks() const;
    // Whether the desktop manages to open links (true unless told otherwise).
    Q_INVOKABLE void setLinksOpen(bool open);
    // Nothing handles veltoacg:// links, and the configuration names `page` as the web sign-in page.
    Q_INVOKABLE void offerSignInPage(const QString &page);

    // Signs in directly through the auth controller (against the scripted fake service).
    Q_INVOKABLE void signIn(const QString &username);

    // The resolve answer and every page picture of a generated artwork of `pages` pages (any input
    // resolves to it); returns the artwork as the service sends it.
    Q_INVOKABLE QVariantMap serveArtwork(const QString &pixivId, int pages, int resolveDelayMs = 0);
    // Several works of `pages` pages each, resolved by their PID; returns nothing.
    Q_INVOKABLE void serveWorks(const QStringList &pixivIds, int pages);
    // An author's works (their PIDs, newest first) in the slices asked for, with their covers; the
    // first `resolvable` works (all when negative) resolve with `pages` pages.
    Q_INVOKABLE void serveAuthor(const QString &authorId, const QString &name, const QStringList &pixivIds,
                                 int pages, int resolvable = -1);
    // Where downloads go without asking (a fresh empty folder); returns its path.
    Q_INVOKABLE QString useDownloadFolder();
    // No folder stored and the folder picker cancelled, as at the start of the run.
    Q_INVOKABLE void refuseDownloadFolder();
    // Files in the download folder, sorted.
    Q_INVOKABLE QStringList downloadedFiles() const;

    // Serves a configuration document whose desktop entry is `windows` ({version, downloadUrl,
    // changelog, forceUpdate}) and waits until the application has fetched it; reset() takes it back.
    Q_INVOKABLE void announceUpdate(const QVariantMap &windows);
    // Fetches the configuration again so that the one in force comes from `source`: "remote" (the
    // document served), "cache" (the service failing, the last document kept) or "builtIn" (the
    // service failing and the kept document unreadable). reset() serves the document again.
    Q_INVOKABLE void loadConfigFrom(const QString &source);
    // The address the configuration is fetched from.
    Q_INVOKABLE QString configUrl() const;

    // Asks for a folder through the window's own dialog chooser, as a save without a stored folder
    // does; folderChoice() then tells the answer: "" while waiting, "folder:PATH", "none" or
    // "failed:MESSAGE".
    Q_INVOKABLE void chooseFolderInWindow(const QString &title);
    Q_INVOKABLE QString folderChoice() const { return m_folderChoice; }
    // A fresh folder holding the folders `names` (and a file, which a folder list leaves out).
    Q_INVOKABLE QString makeFolders(const QStringList &names);

    AppFixture &fixture() { return *m_fixture; }
    WindowContext &window() { return *m_window; }

private:
    void serveConfig(const QVariantMap &windows, bool fetch);

    std::unique_ptr<AppFixture> m_fixture;
    std::unique_ptr<WindowContext> m_window;
    bool m_configChanged = false;
    std::unique_ptr<QTemporaryDir> m_downloads;
    std::unique_ptr<QTemporaryDir> m_folders;
    QString m_folderChoice;
};
