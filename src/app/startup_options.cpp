/*
 * Settles what a start was asked to do. The configuration address begins as the default, then the
 * environment variable and after it the command line may replace it, so the later source wins;
 * both pass the same rule on allowed addresses. A refused address leaves the one reached so far in
 * force and adds a warning for the caller to print. Arguments that are not options are searched
 * for a start link last.
 */
#include "app/startup_options.h"

#include "build_info.h"

#include <QHostAddress>

namespace startup {

bool isAllowedConfigOverride(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return true;
    if (scheme != u"http")
        return false;
    const QString host = url.host().toLower();
    if (host == u"localhost")
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QUrl> linkFromArguments(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        const QString text = argument.trimmed();
        if (text.isEmpty())
            continue;
        // Strict mode refuses malformed text instead of repairing it. A bare number such as 12345
        // is a valid relative URL but has no scheme, so the search goes on.
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            return url;
    }
    return std::nullopt;
}

} // namespace startup

QUrl StartupOptions::defaultConfigUrl()
{
    return QUrl(QString::fromUtf8(buildinfo::defaultConfigUrl));
}

StartupOptions StartupOptions::parse(const QStringList &arguments, const QProcessEnvironment &environment)
{
    return parse(arguments, environment, defaultConfigUrl());
}

StartupOptions StartupOptions::parse(const QStringList &arguments, const QProcessEnvironment &environment,
                                     const QUrl &defaultUrl)
{
    StartupOptions options;
    options.configUrl = defaultUrl;

    // Shared by both sources; origin only names the source in the warning.
    auto applyOverride = [&options](const QString &text, const QString &origin) {
        const QUrl url(text.trimmed(), QUrl::StrictMode);
        if (startup::isAllowedConfigOverride(url)) {
            options.configUrl = url;
        } else {
            // The three-argument arg() fills the places in one pass, so a %2 inside the refused
            // text is not taken for a place marker.
            options.warnings.append(
                QStringLiteral(
                    "%1 \"%2\" was refused: the configuration address must use https, or plain http "
                    "to this computer (localhost, 127.0.0.0/8, ::1). Using %3.")
                    .arg(origin, text, options.configUrl.toString()));
        }
    };

    // A blank variable counts as unset and gives no warning, unlike an empty value after
    // --config-url.
    const QString fromEnvironment = environment.value(QStringLiteral("VELTOPID_CONFIG_URL"));
    if (!fromEnvironment.trimmed().isEmpty())
        applyOverride(fromEnvironment, QStringLiteral("VELTOPID_CONFIG_URL"));

    // Options are taken out first, so that their values are never mistaken for a start link.
    QStringList rest;
    // Starts at 1 to pass over the program name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == u"--config-url") {
            if (i + 1 < arguments.size()) {
                // The next argument is consumed whatever it looks like: after --config-url, even
                // --help is tried as an address.
                applyOverride(arguments.at(++i), QStringLiteral("--config-url"));
            } else {
                options.warnings.append(QStringLiteral("--config-url needs an address; it was ignored."));
            }
        } else if (argument.startsWith(u"--config-url=")) {
            // sizeof counts the closing null, so 14 - 1 = 13 characters are cut, the length of the
            // prefix with its equals sign.
            applyOverride(argument.mid(int(sizeof("--config-url=")) - 1), QStringLiteral("--config-url"));
        } else if (argument == u"--help" || argument == u"-h") {
            options.help = true;
        } else if (argument == u"--version") {
            options.version = true;
        } else {
            // An unknown option lands here too; having no scheme, it is passed over as a link.
            rest.append(argument);
        }
    }
    options.initialLink = startup::linkFromArguments(rest);
    return options;
}

QString StartupOptions::usage()
{
    return QStringLiteral(
               "Usage: veltopid [--config-url URL] [LINK]\n"
               "Look up a Pixiv artwork by its ID or link and save its original images.\n"
               "\n"
               "A veltopid:// LINK, such as the quick login's callback, goes to the window already open\n"
               "when there is one.\n"
               "\n"
               "Options:\n"
               "  --config-url URL  address of the configuration document (https, or http to this\n"
               "                    computer); default %1 [VELTOPID_CONFIG_URL]\n"
               "  -h, --help        show this text and exit\n"
               "  --version         show the version and exit\n"
               "\n"
               "veltopid-cli does the same work from a terminal.\n")
        .arg(defaultConfigUrl().toString());
}
