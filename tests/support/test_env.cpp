/*
 * Gives a test process one temporary folder, created on first use and shared by both functions,
 * and redirects the XDG config and runtime locations into it through environment variables.
 */
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

namespace {
QTemporaryDir *tempRoot()
{
    // Lives until the process exits; QTemporaryDir removes the folder then.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/veltopid-test-XXXXXX"));
    return &dir;
}
} // namespace

namespace testenv {

void isolate()
{
    const QString base = tempRoot()->path();
    QDir(base).mkpath(QStringLiteral("config"));
    QDir(base).mkpath(QStringLiteral("runtime"));
    // The XDG base directory rules want the runtime folder to be reachable by its owner alone,
    // mode 0700.
    QFile::setPermissions(base + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (base + QStringLiteral("/runtime")).toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("VeltoPID"));
    QCoreApplication::setApplicationName(QStringLiteral("VeltoPID-tests"));
}

QString root()
{
    return tempRoot()->path();
}

} // namespace testenv
