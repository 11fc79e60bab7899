/*
 * Passes links to the desktop by starting its opener program, and holds the small pieces around
 * that: a preset folder answer, the link object for the interface and the version strings. A link
 * travels from Links::open, which parses it, to the UrlOpener it was given; DesktopUrlOpener then
 * asks wouldOpen before it starts anything. On Unix other than macOS that check may run xdg-mime
 * and wait for its answer.
 */
#include "core/platform/platform_services.h"

#include "core/network/api_url.h"
#include "build_info.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

bool DesktopUrlOpener::openUrl(const QUrl &url)
{
    if (!wouldOpen(url))
        return false;
#if defined(Q_OS_DARWIN)
    const QString program = QStandardPaths::findExecutable(QStringLiteral("open"));
#elif defined(Q_OS_UNIX)
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
#else
    const QString program;
#endif
    // The link is one argument of its own: no shell reads it.
    return !program.isEmpty() && QProcess::startDetached(program, {QString::fromUtf8(url.toEncoded())});
}

bool DesktopUrlOpener::wouldOpen(const QUrl &url,
                                 const std::function<std::optional<bool>(const QString &)> &handlesScheme)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    static const QStringList kWebSchemes{QStringLiteral("http"), QStringLiteral("https"),
                                         QStringLiteral("file"), QStringLiteral("mailto")};
    // Only a definite false refuses the link: an empty optional compares unequal to false, so an
    // unanswered query lets it through. A URL without a scheme is not in the list either, and
    // desktopHandlesScheme answers false for it.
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
    // Text that cannot be a scheme, the empty string included, is answered before a process is
    // started.
    static const QRegularExpression kScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    if (!kScheme.match(scheme).hasMatch())
        return false;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (program.isEmpty())
        return std::nullopt;
    QProcess query;
    query.setProcessChannelMode(QProcess::SeparateChannels);
    // The calling thread blocks here, for up to 5000 ms and then at most 1000 ms more after the
    // kill.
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
    // The verdict rests on the printed output alone; the exit code is not looked at.
    return !query.readAllStandardOutput().trimmed().isEmpty();
}

QCoro::Task<std::optional<QString>> FixedFolderChooser::chooseFolder(QString)
{
    ++m_timesAsked;
    std::optional<QString> folder = m_folder;
    co_return folder;
}

Links::Links(UrlOpener &opener, QObject *parent)
    : QObject(parent)
    , m_opener(opener)
{}

QString Links::resolve(const QString &base, const QString &address)
{
    return resolveApiUrl(base, address);
}

bool Links::open(const QString &url)
{
    // Strict parsing rejects malformed text, where QUrl's default mode would try to repair it.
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
