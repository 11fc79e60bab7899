// The adverts the service hands out, read from a JSON file in the data folder. Without the file
// adverts are off. The file is read again when it changes, so editing it needs no restart.
#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

namespace velto {

class AdsConfig {
public:
    explicit AdsConfig(std::filesystem::path file);
    // {"adEnabled": …, "adItems": […]}
    nlohmann::json current();

private:
    std::filesystem::path m_file;
    std::mutex m_mutex;
    std::filesystem::file_time_type m_loadedTime{};
    bool m_loaded = false;
    nlohmann::json m_value;
};

} // namespace velto
