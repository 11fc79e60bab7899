/*
 * Serves the adverts from a cached copy that is rebuilt when the file's modification time differs
 * from the one remembered. Each rebuild reads the file within a size limit and copies over only
 * known members. A file that is missing or broken yields the switched-off value instead of an
 * error for the caller.
 */
#include "config/ads_config.h"

#include "common/json_limits.h"

#include <fstream>
#include <iostream>

namespace velto {

namespace {

using json = nlohmann::json;

json disabled()
{
    return {{"adEnabled", false}, {"adItems", json::array()}};
}

// Only the members the client reads, each only when it is a string, so that a typo in the file
// cannot break the client's decoding.
json sanitise(const json &document)
{
    if (!document.is_object())
        throw std::runtime_error("the file must hold a JSON object");
    json items = json::array();
    if (const auto list = document.find("adItems"); list != document.end() && list->is_array()) {
        for (const json &entry : *list) {
            if (!entry.is_object())
                continue;
            json item;
            for (const char *key : {"id", "imageUrl", "linkUrl", "title", "text"}) {
                const auto value = entry.find(key);
                // Numbers are accepted too and become text, so an id of 7 is sent as "7".
                if (value != entry.end() && (value->is_string() || value->is_number()))
                    item[key] = value->is_string() ? value->get<std::string>() : value->dump();
            }
            items.push_back(item);
        }
    }
    const auto enabled = document.find("adEnabled");
    return {{"adEnabled", enabled != document.end() && enabled->is_boolean() && enabled->get<bool>()},
            {"adItems", items}};
}

} // namespace

AdsConfig::AdsConfig(std::filesystem::path file)
    : m_file(std::move(file))
    , m_value(disabled())
{}

json AdsConfig::current()
{
    std::lock_guard lock(m_mutex);
    std::error_code error;
    const auto time = std::filesystem::last_write_time(m_file, error);
    if (error) {
        // Forgetting the load makes a file that comes back with its old time be read again.
        m_loaded = false;
        m_value = disabled();
        return m_value;
    }
    if (m_loaded && time == m_loadedTime)
        return m_value;
    // Noted before the parse, so a broken file is reported once and not parsed again until its
    // time changes.
    m_loaded = true;
    m_loadedTime = time;
    try {
        m_value = sanitise(readJsonFile(m_file, 1 << 20));
    } catch (const std::exception &failure) {
        std::cerr << "adverts switched off: " << m_file.string() << ": " << failure.what() << '\n';
        m_value = disabled();
    }
    return m_value;
}

} // namespace velto
