// JSON from outside as the service reads it: whatever the bytes, a tree comes back only when it
// stays within the depth and value limits, and building it never recurses past them.
#include "common/json_limits.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using json = nlohmann::json;
    const velto::JsonLimits limits{8, 1000};
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const json document = velto::parseLimitedJson(text, limits);
    if (document.is_discarded())
        return 0;
    if (!velto::withinJsonLimits(text, limits))
        std::abort();
    // Walked without recursion, so that a tree past the limits would show here and not crash.
    std::vector<std::pair<const json *, std::size_t>> pending{{&document, 0}};
    std::size_t values = 0;
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        ++values;
        if (value->is_structured() && depth + 1 > limits.maxDepth)
            std::abort();
        if (value->is_structured())
            for (const json &child : *value)
                pending.emplace_back(&child, depth + 1);
    }
    if (values > limits.maxItems)
        std::abort();
    return 0;
}
