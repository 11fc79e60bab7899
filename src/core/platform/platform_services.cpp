#include "core/platform/platform_services.h"

#include "core/network/api_url.h"
#include "core/state/instance_registry.h"
#include "build_info.h"

#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

bool DesktopUrlOpener::openUrl(const QUrl &url)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    static const QStringList kWebSchemes{QStringLiteral("http"), QStringLiteral("https"),
                                         QStringLiteral("file"), QStringLiteral("mailto")};
    if (!kWebSchemes.contains(url.scheme().toLower()) && desktopHandlesScheme(url.scheme()) == false)
        return false;
#endif
    return QDesktopServices::openUrl(url);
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
    emit folderRequested(title);
    std::optional<QString> folder = co_await qCoro(this, &DialogFolderChooser::answered);
    co_return folder;
}

void DialogFolderChooser::accept(const QUrl &folder)
{
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    emit answered(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
}

void DialogFolderChooser::reject()
{
    emit answered(std::nullopt);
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
} // namespace appinfo
