#include "core/platform/platform_services.h"

#include "core/network/api_url.h"
#include "core/state/instance_registry.h"
#include "build_info.h"

#include "core/utils/app_error.h"

#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

bool DesktopUrlOpener::openUrl(const QUrl &url)
{
    return wouldOpen(url) && QDesktopServices::openUrl(url);
}

bool DesktopUrlOpener::wouldOpen(const QUrl &url,
                                 const std::function<std::optional<bool>(const QString &)> &handlesScheme)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    static const QStringList kWebSchemes{QStringLiteral("http"), QStringLiteral("https"),
                                         QStringLiteral("file"), QStringLiteral("mailto")};
    if (!kWebSchemes.contains(url.scheme().toLower()) && handlesScheme(url.scheme()) == false)
        return false;
#else
    Q_UNUSED(url);
    Q_UNUSED(handlesScheme);
#endif
    return true;
}

std::optional<bool> DesktopUrlOpener::desktopHandlesScheme(const QString &scheme)
{
    static const QRegularExpression kScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    if (!kScheme.match(scheme).hasMatch())
        return false;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (program.isEmpty())
        return std::nullopt;
    QProcess query;
    query.setProcessChannelMode(QProcess::SeparateChannels);
    query.start(program, {QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("x-scheme-handler/") + scheme.toLower()});
    // A shell script that reads a few small files: quick, but bounded all the same.
    if (!query.waitForFinished(5000)) {
        query.kill();
        query.waitForFinished(1000);
        return std::nullopt;
    }
    if (query.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return !query.readAllStandardOutput().trimmed().isEmpty();
}

QCoro::Task<std::optional<QString>> FixedFolderChooser::chooseFolder(QString)
{
    ++m_timesAsked;
    std::optional<QString> folder = m_folder;
    co_return folder;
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
    acceptPath(folder.isLocalFile() ? folder.toLocalFile() : folder.toString());
}

void DialogFolderChooser::acceptPath(const QString &folder)
{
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

Links::Links(UrlOpener &opener, QObject *parent)
    : QObject(parent)
    , m_opener(opener)
{}

Links *Links::create(QQmlEngine *, QJSEngine *)
{
    return InstanceRegistry::qmlSingleton<Links>();
}

QString Links::resolve(const QString &base, const QString &address)
{
    return resolveApiUrl(base, address);
}

bool Links::open(const QString &url)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (url.trimmed().isEmpty() || !parsed.isValid())
        return false;
    return m_opener.openUrl(parsed);
}

namespace appinfo {
QString versionName()
{
    return QString::fromUtf8(buildinfo::versionName);
}
QString buildNumber()
{
    return QString::fromUtf8(buildinfo::buildNumber);
}
QString displayVersion()
{
    return versionName() + QLatin1Char('+') + buildNumber();
}
} // namespace appinfo
