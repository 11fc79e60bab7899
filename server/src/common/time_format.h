// ISO 8601 texts for the times the service sends.
#pragma once

#include <cstdint>
#include <string>

namespace velto {

// UTC with second precision, e.g. 2024-05-01T12:00:00Z.
std::string isoUtc(std::int64_t epochMs);

} // namespace velto
