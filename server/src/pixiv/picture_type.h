// What a picture is, by its leading bytes rather than by its name or by what a server claims.
#pragma once

#include <string>
#include <string_view>

namespace velto {

// How many leading bytes pictureTypeOf() needs to tell every type it knows.
inline constexpr std::size_t kPictureSignatureBytes = 12;

// "image/png", "image/jpeg", "image/gif" or "image/webp"; "" when the bytes are none of these.
std::string pictureTypeOf(std::string_view leading);

// The same for the open file `fd`, read from its start; "" also when it cannot be read.
std::string pictureTypeOfFile(int fd);

} // namespace velto
