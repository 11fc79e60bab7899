// The demo catalogue: a dozen invented artworks whose pictures are drawn by the program itself,
// so that the service works end to end without any outside source.
#pragma once

#include <filesystem>

namespace velto {

// Generates the catalogue into `dir` unless it already holds one. The folder appears complete or
// not at all. Returns true when it was generated now.
bool ensureDemoCatalogue(const std::filesystem::path &dir);

} // namespace velto
