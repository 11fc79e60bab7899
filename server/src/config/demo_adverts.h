// Two sample adverts for the demo: their pictures in the data folder's ads/ and the ads.json that
// announces them, so that the advert block shows against a fresh demo service.
#pragma once

#include <filesystem>

namespace velto {

// Writes the pictures and ads.json into `dataDir` unless an ads.json exists already (an operator's own
// adverts are never replaced). Returns true when it wrote them now.
bool ensureDemoAdverts(const std::filesystem::path &dataDir);

} // namespace velto
