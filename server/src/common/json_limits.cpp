/*
 * Guards the building of JSON trees with a single scan of the raw bytes. withinJsonLimits counts
 * open brackets and an estimate of the values without allocating anything, and both readers run it
 * before they hand the text to nlohmann. The two differ in how they fail: parseLimitedJson answers
 * with a discarded value, while readJsonFile throws and also caps the file's size.
 */
#include "common/json_limits.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace velto {

bool withinJsonLimits(std::string_view text, const JsonLimits &limits)
{
    std::size_t depth = 0;
    // Starts at one for the first value; each opening bracket and comma adds another. [1,2,3]
    // gives 1 + 1 + 2 = 4: the array and its three numbers.
    std::size_t items = 1;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets and commas inside a string are plain text and must not count. An escaped quote
        // does not end the string.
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

nlohmann::json readJsonFile(const std::filesystem::path &file, std::size_t maxBytes, const JsonLimits &limits)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::string text;
    char chunk[64 * 1024];
    // The last, short read fails but still delivers bytes, so gcount decides whether they are
    // kept.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > maxBytes)
            throw std::runtime_error("larger than " + std::to_string(maxBytes / 1024) + " KB");
    }
    if (!withinJsonLimits(text, limits))
        throw std::runtime_error("nested deeper than " + std::to_string(limits.maxDepth) +
                                 " levels or holding too many values");
    return nlohmann::json::parse(text);
}

} // namespace velto
