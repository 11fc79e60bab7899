/*
 * Covers request lookups, ownership of a response's body and decoding of URL-encoded text. Header
 * names compare without regard to case, parameter names exactly. A Response holds either text or a
 * slice of an open file: each setter replaces what the other left, and the descriptor is closed
 * when it is replaced or the object destroyed.
 */
#include "http/message.h"

#include <algorithm>
#include <cctype>
#include <unistd.h>

namespace velto::http {

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const
{
    // The cast matters: std::tolower is undefined for a negative char, which bytes above 0x7F are
    // where char is signed.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

std::string Request::header(std::string_view name) const
{
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

std::size_t Request::headerCount(std::string_view name) const
{
    return headers.count(name);
}

bool Request::hasParam(std::string_view name) const
{
    // Unlike the headers, the params map has no transparent comparator, so the lookup needs a real
    // string.
    return params.find(std::string(name)) != params.end();
}

std::string Request::param(std::string_view name) const
{
    const auto found = params.find(std::string(name));
    return found == params.end() ? std::string() : found->second;
}

// std::exchange empties the source's m_file; a moved-from optional would stay engaged, and both
// destructors would close the same descriptor.
Response::Response(Response &&other) noexcept
    : status(other.status)
    , m_headers(std::move(other.m_headers))
    , m_body(std::move(other.m_body))
    , m_contentType(std::move(other.m_contentType))
    , m_file(std::exchange(other.m_file, std::nullopt))
    , m_hasBody(other.m_hasBody)
{}

Response &Response::operator=(Response &&other) noexcept
{
    if (this != &other) {
        closeFile();
        status = other.status;
        m_headers = std::move(other.m_headers);
        m_body = std::move(other.m_body);
        m_contentType = std::move(other.m_contentType);
        m_file = std::exchange(other.m_file, std::nullopt);
        m_hasBody = other.m_hasBody;
    }
    return *this;
}

Response::~Response()
{
    closeFile();
}

void Response::closeFile()
{
    if (m_file && m_file->fd >= 0)
        ::close(m_file->fd);
    m_file.reset();
}

void Response::setHeader(std::string name, std::string value)
{
    CaseInsensitiveLess less;
    // Two names are equal when neither sorts before the other, so "ETag" replaces "etag". This
    // must finish before name is moved from below.
    std::erase_if(m_headers, [&](const auto &header) {
        return !less(header.first, name) && !less(name, header.first);
    });
    m_headers.emplace_back(std::move(name), std::move(value));
}

std::string Response::header(std::string_view name) const
{
    CaseInsensitiveLess less;
    for (const auto &[key, value] : m_headers)
        if (!less(key, name) && !less(name, key))
            return value;
    return {};
}

void Response::setContent(std::string body, std::string contentType)
{
    // A file left in place would still decide contentLength().
    closeFile();
    m_body = std::move(body);
    m_contentType = std::move(contentType);
    m_hasBody = true;
}

void Response::setFile(int fd, std::uint64_t offset, std::uint64_t length, std::string contentType)
{
    // Runs before fd is stored, so fd must not be the descriptor already held.
    closeFile();
    m_body.clear();
    m_file = FilePart{fd, offset, length};
    m_contentType = std::move(contentType);
    m_hasBody = true;
}

std::string percentDecode(std::string_view text, bool plusIsSpace)
{
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escape needs two hex digits: "%2F" gives 2 * 16 + 15 = 47, a slash, while "%zz" or a
        // trailing "%4" is copied unchanged.
        if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::multimap<std::string, std::string> parseQuery(std::string_view query)
{
    std::multimap<std::string, std::string> pairs;
    while (!query.empty()) {
        // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its value.
        // "a=1&&b" gives a with "1" and b with "", the empty piece being skipped; repeated names
        // are all kept.
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        const auto eq = pair.find('=');
        pairs.emplace(percentDecode(pair.substr(0, eq), true),
                      eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true));
    }
    return pairs;
}

} // namespace velto::http
