// veltopid-cli: the command-line front end. Settles the configuration as the window does, then runs one
// command over the same controllers.
#include "app/app_context.h"
#include "app/startup_options.h"
#include "cli/cli_app.h"
#include "core/config/app_config_service.h"
#include "core/platform/platform_services.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <memory>

namespace {

// quick-login --print: the hand-over link goes to standard output instead of the desktop.
class PrintingUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl &url) override
    {
        std::fprintf(stdout, "%s\n", url.toEncoded().constData());
        std::fflush(stdout);
        return true;
    }
};

// The command and its arguments: everything but the program name and --config-url with its value.
QStringList commandArguments(const QStringList &arguments)
{
    QStringList rest;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == u"--config-url") {
            ++i;
            continue;
        }
        if (argument.startsWith(u"--config-url="))
            continue;
        rest << argument;
    }
    return rest;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    const QStringList arguments = commandArguments(rawArguments);
    const bool opensLinks = arguments.value(0) == u"quick-login" && !arguments.contains(u"--print");

    // Only opening a link needs the desktop; everything else runs without a display.
    std::unique_ptr<QCoreApplication> app;
    if (opensLinks) {
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
            qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // The window's names: the same settings file and keychain entries.
    QCoreApplication::setOrganizationName(QStringLiteral("VeltoPID"));
    QCoreApplication::setApplicationName(QStringLiteral("VeltoPID"));
    QCoreApplication::setApplicationVersion(appinfo::versionName());

    const StartupOptions options = StartupOptions::parse(QCoreApplication::arguments());
    for (const QString &warning : options.warnings)
        std::fprintf(stderr, "veltopid-cli: %s\n", qPrintable(warning));

    AppConfigService &configService = AppConfigService::instance();
    configService.setDocumentUrl(options.configUrl);

    FixedFolderChooser folders;
    PrintingUrlOpener printer;
    AppContextOptions contextOptions;
    contextOptions.folderChooser = &folders;
    if (!opensLinks)
        contextOptions.urlOpener = &printer;

    std::unique_ptr<AppContext> context;
    int status = cli::Failure;
    const bool needsConfig =
        !arguments.isEmpty() && arguments.constFirst() != u"--help" && arguments.constFirst() != u"-h";
    auto start = [&] {
        context = std::make_unique<AppContext>(configService, contextOptions);
        QCoro::connect(cli::run(*context, arguments, &folders), app.get(), [&](int result) {
            status = result;
            QCoreApplication::exit(result);
        });
    };
    if (needsConfig)
        QCoro::connect(configService.refresh(), app.get(), [&](const AppRemoteConfig &) { start(); });
    else
        QMetaObject::invokeMethod(app.get(), start, Qt::QueuedConnection);
    QCoreApplication::exec();
    context.reset();
    return status;
}
