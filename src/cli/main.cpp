// veltopid-cli: the command-line front end. Settles the configuration as the window does, then runs one
// command over the same controllers.
#include "app/app_context.h"
#include "app/startup_options.h"
#include "cli/cli_app.h"
#include "core/config/app_config_service.h"
#include "core/network/http_client.h"
#include "core/platform/platform_services.h"
#include "core/storage/session_store.h"

#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

// quick-login --print: a link goes to standard output instead of the desktop, when the desktop would
// take it. Like the window, the quick login then falls back from the hand-over link to the web sign-in
// page when nothing handles veltoacg:// here.
class PrintingUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl &url) override
    {
        if (!DesktopUrlOpener::wouldOpen(url))
            return false;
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

// Commands whose first request to the service carries the access token.
bool sendsTokenFirst(const QStringList &arguments)
{
    static const QStringList commands = {QStringLiteral("resolve"), QStringLiteral("download"),
                                         QStringLiteral("history"), QStringLiteral("cookie")};
    return !arguments.isEmpty() && commands.contains(arguments.constFirst()) &&
           !arguments.contains(u"--help") && !arguments.contains(u"-h");
}

// Reads the access token into the session store's memory. A failure is left for the request that needs
// the token to meet again.
QCoro::Task<> readAccessTokenAhead(SessionStore &session)
{
    try {
        co_await session.accessToken();
    } catch (const std::exception &) {
    }
}

// The command's exit status, once a read started ahead has ended too, so that nothing is left waiting
// on the keychain when the program stops.
QCoro::Task<int> runToEnd(QCoro::Task<int> command, std::optional<QCoro::Task<>> readAhead)
{
    const int status = co_await std::move(command);
    if (readAhead)
        co_await std::move(*readAhead);
    co_return status;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    const QStringList arguments = commandArguments(rawArguments);
    const bool opensLinks = arguments.value(0) == u"quick-login" && !arguments.contains(u"--print");

    // No display is needed, also not for opening a link: the desktop's opener program takes it.
    auto app = std::make_unique<QCoreApplication>(argc, argv);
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
    const bool needsConfig = !arguments.isEmpty() && arguments.constFirst() != u"--help" &&
                             arguments.constFirst() != u"-h" && arguments.constFirst() != u"--version";
    std::optional<QCoro::Task<>> readAhead;
    if (needsConfig && sendsTokenFirst(arguments)) {
        // The keychain answers over D-Bus; its read goes on while the configuration is fetched. Only
        // the session store is touched before then: everything that talks to the service is made once
        // the configuration has settled.
        context = std::make_unique<AppContext>(configService, contextOptions);
        readAhead = readAccessTokenAhead(context->sessionStoreProvider());
    }
    auto start = [&] {
        if (!context)
            context = std::make_unique<AppContext>(configService, contextOptions);
        QCoro::connect(runToEnd(cli::run(*context, arguments, &folders), std::move(readAhead)), app.get(),
                       [&](int result) {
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
    HttpClient::releaseBeforeExit();
    return status;
}
