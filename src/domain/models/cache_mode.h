// How long the service keeps the files it fetches from Pixiv on the user's behalf.
#pragma once

#include <QString>
#include <array>
#include <optional>

enum class CacheMode { Temporary, None, Keep };

namespace cacheMode {

// The value the service's API uses for the mode.
QString apiValue(CacheMode mode);
// Short name shown in the mode picker.
QString label(CacheMode mode);
// One line under the name explaining what the mode means for the user.
QString description(CacheMode mode);

// The mode whose API value matches exactly; anything else, absent or empty falls back to Temporary.
CacheMode parse(const std::optional<QString> &value);

// Every mode, in the order the picker lists them.
inline constexpr std::array<CacheMode, 3> all{CacheMode::Temporary, CacheMode::None, CacheMode::Keep};

} // namespace cacheMode
