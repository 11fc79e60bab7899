#include "common/json_limits.h"

namespace velto {

bool withinJsonLimits(std::string_view text, const JsonLimits &limits)
{
    std::size_t depth = 0;
    std::size_t items = 1;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limits.maxDepth)
                return false;
            if (++items > limits.maxItems)
                return false;
            break;
        case ']':
        case '}':
            // Unbalanced input is the parser's to refuse; only keep the count sane.
            if (depth > 0)
                --depth;
            break;
        case ',':
            if (++items > limits.maxItems)
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

nlohmann::json parseLimitedJson(std::string_view text, const JsonLimits &limits)
{
    if (!withinJsonLimits(text, limits))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

} // namespace velto
