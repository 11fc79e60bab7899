// A request as the routes read it and the answer they fill in, independent of the engine that
// carries them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::http {

struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

struct Request {
    std::string method;
    std::string target; // as sent
    std::string path;   // the target without its query, percent-decoded
    std::multimap<std::string, std::string, CaseInsensitiveLess> headers;
    std::multimap<std::string, std::string> params; // from the query, percent-decoded
    std::string body;
    std::string remoteAddress;
    std::vector<std::string> matches; // of a route given as a pattern: the whole path, then each group

    // The first value of a header, or "".
    std::string header(std::string_view name) const;
    std::size_t headerCount(std::string_view name) const;
    bool hasParam(std::string_view name) const;
    std::string param(std::string_view name) const;
};

class Response {
public:
    Response() = default;
    Response(const Response &) = delete;
    Response &operator=(const Response &) = delete;
    Response(Response &&other) noexcept;
    Response &operator=(Response &&other) noexcept;
    ~Response();

    int status = 200;

    // Replaces every earlier value of the header.
    void setHeader(std::string name, std::string value);
    const std::vector<std::pair<std::string, std::string>> &headers() const { return m_headers; }
    std::string header(std::string_view name) const;

    void setContent(std::string body, std::string contentType);
    // The answer is `length` bytes of the open file `fd` from `offset`; the answer owns `fd`.
    void setFile(int fd, std::uint64_t offset, std::uint64_t length, std::string contentType);

    bool hasBody() const { return m_hasBody; }
    const std::string &body() const { return m_body; }
    // The body, moved out for sending.
    std::string takeBody() { return std::move(m_body); }
    const std::string &contentType() const { return m_contentType; }

    struct FilePart {
        int fd = -1;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    const std::optional<FilePart> &file() const { return m_file; }
    std::uint64_t contentLength() const { return m_file ? m_file->length : m_body.size(); }

private:
    void closeFile();

    std::vector<std::pair<std::string, std::string>> m_headers;
    std::string m_body;
    std::string m_contentType;
    std::optional<FilePart> m_file;
    bool m_hasBody = false;
};

// Percent-decodes `text`; with `plusIsSpace`, as a form or query value.
std::string percentDecode(std::string_view text, bool plusIsSpace);
// The pairs of a query string or form body, decoded.
std::multimap<std::string, std::string> parseQuery(std::string_view query);

} // namespace velto::http
