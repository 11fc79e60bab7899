// What the command line and the environment say about a start: the configuration document to use and
// the link the application was started with.
#pragma once

#include <QProcessEnvironment>
#include <QStringList>
#include <QUrl>
#include <optional>

struct StartupOptions {
    QUrl configUrl;
    std::optional<QUrl> initialLink;
    QStringList warnings; // for standard error; each a complete sentence
    // --help / -h and --version: print and stop, without a window or a hand-over to a running one.
    bool help = false;
    bool version = false;

    // arguments includes the program name, as QCoreApplication::arguments() gives it.
    static StartupOptions
    parse(const QStringList &arguments,
          const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    static StartupOptions parse(const QStringList &arguments, const QProcessEnvironment &environment,
                                const QUrl &defaultUrl);
    // The address fixed when the application was built.
    static QUrl defaultConfigUrl();
    // What --help prints.
    static QString usage();
};

namespace startup {
// An overriding configuration address must be HTTPS, or plain HTTP to this machine.
bool isAllowedConfigOverride(const QUrl &url);
// The first argument that parses as a URI with a scheme; empty texts are not links.
std::optional<QUrl> linkFromArguments(const QStringList &arguments);
} // namespace startup
