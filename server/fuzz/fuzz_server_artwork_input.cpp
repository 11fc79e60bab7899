// What a user types into the resolve box: any text either gives an ID in canonical form or none.
#include "pixiv/artwork_input.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::optional<std::string> id = velto::artworkIdFromInput(input);
    if (id) {
        if (id->empty() || id->front() == '0')
            std::abort();
        for (char c : *id) {
            if (c < '0' || c > '9')
                std::abort();
        }
    }
    return 0;
}
