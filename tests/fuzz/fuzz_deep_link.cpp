// Links from the command line, a second start or the main application: picking the start link from
// the arguments and reading a quick-login callback out of it.
#include "app/startup_options.h"
#include "features/auth/sso_callback.h"

#include <QUrlQuery>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    // One argument per line, as a start could be given them.
    const QStringList arguments = QStringList{QStringLiteral("veltopid")} + input.split(u'\n');
    const StartupOptions options =
        StartupOptions::parse(arguments, QProcessEnvironment(), QUrl(QStringLiteral("https://x.example/c")));
    if (!options.configUrl.isValid())
        std::abort();
    if (options.initialLink) {
        if (options.initialLink->scheme().isEmpty())
            std::abort();
        if (const std::optional<SsoCallback> callback = parseSsoCallback(*options.initialLink)) {
            if (options.initialLink->scheme() != u"veltopid")
                std::abort();
            if (callback->code && !QUrlQuery(*options.initialLink).hasQueryItem(QStringLiteral("code")))
                std::abort();
        }
    }
    parseSsoCallback(QUrl(input));
    return 0;
}
