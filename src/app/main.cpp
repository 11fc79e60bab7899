// Entry point: parse the command line, hand a link to a running instance if there is one, settle the
// remote configuration, then open the window.
#include "app/app_context.h"
#include "app/app_root.h"
#include "app/deep_link_source.h"
#include "app/renderer_choice.h"
#include "app/startup_options.h"
#include "app/window_context.h"
#include "build_info.h"
#include "core/config/app_config_service.h"
#include "core/network/http_client.h"
#include "core/platform/platform_services.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(VeltoPidPlugin)

int main(int argc, char *argv[])
{
    // --help and --version answer before anything needs a display or looks for a running window.
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        const StartupOptions early = StartupOptions::parse(arguments);
        if (early.help || early.version) {
            const QString text = early.help ? StartupOptions::usage()
                                            : QStringLiteral("veltopid %1\n").arg(appinfo::displayVersion());
            std::fputs(text.toLocal8Bit().constData(), stdout);
            return 0;
        }
    }

    // Before the first window: on a machine whose OpenGL can only draw in software, Qt Quick's
    // software renderer draws the window.
    rendererchoice::apply();
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("VeltoPID"));
    QGuiApplication::setApplicationName(QStringLiteral("VeltoPID"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("VeltoPID"));
    QGuiApplication::setApplicationVersion(QString::fromUtf8(buildinfo::versionName));
    QGuiApplication::setDesktopFileName(QStringLiteral("veltopid"));

    const StartupOptions options = StartupOptions::parse(QGuiApplication::arguments());
    for (const QString &warning : options.warnings)
        std::fprintf(stderr, "veltopid: %s\n", qPrintable(warning));

    DeepLinkSource links;
    if (DeepLinkSource::handOver(links.serverName(), options.initialLink))
        return 0;
    if (!links.listen())
        std::fprintf(stderr, "veltopid: links opened while the application runs will not reach it\n");
    // Until the window is up, links and requests to come forward from later starts wait.
    links.hold();
    links.setInitialLink(options.initialLink);

    AppConfigService &configService = AppConfigService::instance();
    configService.setDocumentUrl(options.configUrl);

    WindowContext::Desktop desktop;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<WindowContext> window;
    std::unique_ptr<AppRoot> root;
    // Nothing is shown until the configuration is settled; the fetch is bounded by its own limits.
    QCoro::connect(configService.refresh(), &app, [&](const AppRemoteConfig &) {
        context = std::make_unique<AppContext>(configService, desktop.contextOptions());
        window = std::make_unique<WindowContext>(*context, &desktop);
        root = std::make_unique<AppRoot>(*window, links);
        if (!root->load())
            QCoreApplication::exit(1);
    });
    const int status = QGuiApplication::exec();
    root.reset();
    window.reset();
    context.reset();
    HttpClient::releaseBeforeExit();
    return status;
}
