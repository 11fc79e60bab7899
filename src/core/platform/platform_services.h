// What the application asks of the desktop: opening a link, choosing a folder, and its own version.
// Small interfaces so that the window, the command line and the tests can each supply their own.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the system found nothing to open the link with.
    virtual bool openUrl(const QUrl &url) = 0;
};

// Hands the link to the desktop's handler for its scheme: through the desktop's opener program
// (xdg-open, or open on macOS), which needs no display connection of this program's own. Success is
// reported as soon as the opener has started, whether or not anything takes the link, so a link of a
// scheme of its own is opened only when the desktop names a default application for that scheme.
class DesktopUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl &url) override;

    // Asks `xdg-mime` for the default application of x-scheme-handler/<scheme>. True when one is
    // named, false when none is, and none when the desktop cannot be asked (no xdg-mime).
    static std::optional<bool> desktopHandlesScheme(const QString &scheme);
    // Whether openUrl would hand `url` on: false for a scheme of its own that, by `handlesScheme`, the
    // desktop names no handler for.
    static bool wouldOpen(const QUrl &url,
                          const std::function<std::optional<bool>(const QString &)> &handlesScheme =
                              desktopHandlesScheme);
};

class FolderChooser {
public:
    static inline const QString kUnavailable = QStringLiteral("无法打开目录选择窗口");

    virtual ~FolderChooser() = default;
    // An absolute folder path, or none when the user cancelled. Throws AppError (kUnavailable) when no
    // dialog could be shown at all.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QString title) = 0;
    // Ends a choice still waiting for the user as if cancelled; nothing when none waits.
    virtual void abandon() {}
};

// Answers with a folder fixed in advance (or with none): the command line's --dir.
class FixedFolderChooser : public FolderChooser {
public:
    explicit FixedFolderChooser(std::optional<QString> folder = std::nullopt)
        : m_folder(std::move(folder))
    {}
    void setFolder(std::optional<QString> folder) { m_folder = std::move(folder); }
    int timesAsked() const { return m_timesAsked; }
    QCoro::Task<std::optional<QString>> chooseFolder(QString title) override;

private:
    std::optional<QString> m_folder;
    int m_timesAsked = 0;
};

// Links for the interface: addresses the service sends made absolute, and opened on the desktop.
class Links : public QObject {
    Q_OBJECT
public:
    Links(UrlOpener &opener, QObject *parent);

    // `address` as an absolute URL: as it stands when it has a scheme, else against `base`.
    Q_INVOKABLE static QString resolve(const QString &base, const QString &address);
    // False when the text is not a URL or the desktop could not open it.
    Q_INVOKABLE bool open(const QString &url);

private:
    UrlOpener &m_opener;
};

namespace appinfo {
// From the build: the version name such as "1.0.0" and the build number.
QString versionName();
QString buildNumber();
// Version name and build number, such as "1.0.0+1": the one form of this build's version that the
// window, the command line and --version show.
QString displayVersion();
} // namespace appinfo
