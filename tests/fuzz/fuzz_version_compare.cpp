// Version texts from the configuration document against the running version: the comparison is an
// order (antisymmetric, reflexive) or fails with FormatError for numbers beyond 64 bits.
#include "core/config/version_compare.h"
#include "core/utils/format_error.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype cut = input.indexOf(u'\n');
    const QString a = cut < 0 ? input : input.left(cut);
    const QString b = cut < 0 ? QString() : input.mid(cut + 1);
    try {
        const int ab = compareVersions(a, b);
        if (ab < -1 || ab > 1 || compareVersions(b, a) != -ab || compareVersions(a, a) != 0)
            std::abort();
    } catch (const FormatError &) {
    }
    return 0;
}
