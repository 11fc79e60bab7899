// Turns what a user typed into an artwork ID: a bare number or one of the usual artwork links.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto {

// The ID in canonical form (decimal digits, no leading zeros), or nothing when the text is neither
// an ID nor an artwork link.
std::optional<std::string> artworkIdFromInput(std::string_view input);

} // namespace velto
