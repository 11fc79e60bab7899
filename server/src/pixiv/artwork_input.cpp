/*
 * Takes typed text down to an artwork ID in two ways: bare digits go straight to canonicalId,
 * anything else is cut up as a link into host, path segments and query. The parts of a link are
 * string_views into one lowercased copy that lives only inside artworkIdFromInput, so the ID is
 * copied into a string before it is returned. Both ways end in canonicalId, which keeps one rule
 * for zeros and length. Text that fits no known form gives nullopt, not an exception.
 */
#include "pixiv/artwork_input.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace velto {

namespace {

// Longer IDs than this cannot be artwork IDs and would only overflow somewhere downstream.
constexpr std::size_t kMaxDigits = 12;

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool allDigits(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::optional<std::string> canonicalId(std::string_view digits)
{
    if (!allDigits(digits))
        return std::nullopt;
    // "000123" becomes "123". A text of zeros alone has no first digit to keep and is refused
    // instead of becoming an empty ID.
    const auto first = digits.find_first_not_of('0');
    if (first == std::string_view::npos)
        return std::nullopt;
    digits.remove_prefix(first);
    // Counted after the zeros are gone, so padding does not use up the twelve digits.
    if (digits.size() > kMaxDigits)
        return std::nullopt;
    return std::string(digits);
}

std::string_view trim(std::string_view text)
{
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// The value of `key` in a query string "a=1&b=2".
std::optional<std::string_view> queryValue(std::string_view query, std::string_view key)
{
    // The first pair with the key wins, and a pair without "=" is passed over. Values come back as
    // written, with no percent-decoding.
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == key)
            return pair.substr(equals + 1);
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

bool isLanguageSegment(std::string_view segment)
{
    // "en", "zh", "zh-tw" and the like.
    const auto isLetter = [](unsigned char c) { return std::islower(c) != 0; };
    if (segment.size() == 2)
        return isLetter(segment[0]) && isLetter(segment[1]);
    if (segment.size() == 5 && segment[2] == '-')
        return isLetter(segment[0]) && isLetter(segment[1]) && isLetter(segment[3]) && isLetter(segment[4]);
    return false;
}

} // namespace

std::optional<std::string> artworkIdFromInput(std::string_view input)
{
    input = trim(input);
    if (allDigits(input))
        return canonicalId(input);

    // The copy has to outlive all the views below. Lowercasing the whole link lets host and path
    // be compared with plain literals and leaves digits unchanged.
    std::string text = lower(input);
    std::string_view rest = text;
    for (std::string_view scheme : {"https://", "http://"}) {
        if (rest.substr(0, scheme.size()) == scheme) {
            rest.remove_prefix(scheme.size());
            break;
        }
    }
    // A port stays part of the host here, so "pixiv.net:443" does not match below.
    const auto hostEnd = rest.find_first_of("/?#");
    std::string_view host = rest.substr(0, hostEnd);
    if (host != "pixiv.net" && host != "www.pixiv.net")
        return std::nullopt;
    rest = hostEnd == std::string_view::npos ? std::string_view() : rest.substr(hostEnd);

    // The fragment is cut off before the query is looked for, since a "?" after "#" belongs to the
    // fragment.
    const auto fragment = rest.find('#');
    if (fragment != std::string_view::npos)
        rest = rest.substr(0, fragment);
    std::string_view path = rest;
    std::string_view query;
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        path = rest.substr(0, question);
        query = rest.substr(question + 1);
    }
    if (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);

    std::vector<std::string_view> segments;
    // Empty segments are dropped, so "/artworks//123" yields the same two segments as
    // "/artworks/123".
    while (!path.empty()) {
        if (path.front() == '/') {
            path.remove_prefix(1);
            continue;
        }
        const auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }

    if (segments.size() == 2 && (segments[0] == "artworks" || segments[0] == "i"))
        return canonicalId(segments[1]);
    if (segments.size() == 3 && isLanguageSegment(segments[0]) && segments[1] == "artworks")
        return canonicalId(segments[2]);
    if (segments.size() == 1 && segments[0] == "member_illust.php") {
        if (auto id = queryValue(query, "illust_id"))
            return canonicalId(*id);
    }
    return std::nullopt;
}

} // namespace velto
