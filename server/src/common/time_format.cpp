/*
 * Turns epoch milliseconds into UTC text, dropping the fraction: 1714564800999 gives
 * 2024-05-01T12:00:00Z.
 */
#include "common/time_format.h"

#include <ctime>

namespace velto {

std::string isoUtc(std::int64_t epochMs)
{
    std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace velto
