#include "app/renderer_choice.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace rendererchoice {

namespace {

// A graphics device the user's OpenGL could drive: a DRM card or render node, NVIDIA's own node, or the
// GPU that Windows lends to its Linux subsystem (Mesa's d3d12 driver draws through it).
bool hasGraphicsDevice(const QString &devices)
{
    const QDir dri(devices + QStringLiteral("/dri"));
    if (!dri.entryList({QStringLiteral("card*"), QStringLiteral("renderD*")}, QDir::System | QDir::Files).isEmpty())
        return true;
    return QFileInfo::exists(devices + QStringLiteral("/nvidia0")) || QFileInfo::exists(devices + QStringLiteral("/dxg"));
}

bool isSet(const QProcessEnvironment &environment, const QString &name)
{
    return !environment.value(name).trimmed().isEmpty();
}

} // namespace

bool preferSoftware(const QProcessEnvironment &environment, const QString &devices)
{
    // A renderer or graphics interface the user named stands.
    if (isSet(environment, QStringLiteral("QT_QUICK_BACKEND")) || isSet(environment, QStringLiteral("QSG_RHI_BACKEND")))
        return false;
#ifdef Q_OS_LINUX
    // Mesa's own switch for drawing in software, as it reads it: anything but "0" or "false".
    const QString forced = environment.value(QStringLiteral("LIBGL_ALWAYS_SOFTWARE")).trimmed().toLower();
    if (!forced.isEmpty() && forced != QLatin1String("0") && forced != QLatin1String("false"))
        return true;
    return !hasGraphicsDevice(devices);
#else
    Q_UNUSED(devices);
    return false;
#endif
}

bool apply()
{
    const bool software = preferSoftware(QProcessEnvironment::systemEnvironment(), QStringLiteral("/dev"));
    if (software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return software;
}

} // namespace rendererchoice
