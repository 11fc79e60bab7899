// The configuration document as any host could serve it: parsing either fails with FormatError or gives
// a configuration that reads back from its own JSON form, the same one unless a base still ends in "/"
// (only one trailing "/" is removed per reading, so "https://a//" loses one more).
#include "core/config/app_remote_config.h"
#include "core/utils/format_error.h"

#include <QJsonDocument>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    AppRemoteConfig config;
    try {
        config = AppRemoteConfig::fromText(text, false);
    } catch (const FormatError &) {
        return 0;
    }
    const QString again = QString::fromUtf8(QJsonDocument(config.toJson()).toJson(QJsonDocument::Compact));
    AppRemoteConfig reread;
    try {
        reread = AppRemoteConfig::fromText(again, false);
    } catch (const FormatError &) {
        std::abort(); // its own form must always be readable
    }
    const bool settled = !config.backendBaseUrl.endsWith(u'/') && !config.loginUrl.endsWith(u'/');
    if (settled && !(reread == config))
        std::abort();
    return 0;
}
