// Reading JSON that comes from outside: a quick pass over the bytes refuses documents nested too
// deeply or holding too many values before any tree is built, since building and copying such a
// tree is where the stack or the memory runs out.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

namespace velto {

struct JsonLimits {
    std::size_t maxDepth = 64;
    // Values and object members together, roughly: what a tree would hold.
    std::size_t maxItems = 500000;
};

// Whether `text` stays within the limits; says nothing about whether it is valid JSON.
bool withinJsonLimits(std::string_view text, const JsonLimits &limits = {});

// The document, or a discarded value when it is not JSON or goes past the limits.
nlohmann::json parseLimitedJson(std::string_view text, const JsonLimits &limits = {});

// An operator's JSON file (settings, catalogue, adverts), read whole within `maxBytes` and the
// limits. Throws std::runtime_error saying what is wrong: unreadable, too large, nested too deeply
// or not JSON (nlohmann's parse_error, which is one).
nlohmann::json readJsonFile(const std::filesystem::path &file, std::size_t maxBytes, const JsonLimits &limits = {});

} // namespace velto
