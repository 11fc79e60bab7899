/*
 * Builds JSON answers on the way out and picks requests apart on the way in. Success goes through
 * sendData, which serialises and hands over to sendDataText; failure goes through sendError, which
 * sendDefaultError also uses for answers that have just a status. The readers of JSON bodies and
 * members throw ApiError with the status and code to answer, while the header readers report
 * unusable input through their return value. The escaping functions at the end each fit one output
 * format and are not interchangeable. No function keeps mutable state between calls, so concurrent
 * calls on separate objects do not affect each other.
 */
#include "http/http_support.h"

#include "common/json_limits.h"

#include <algorithm>
#include <cctype>

namespace velto::http {

namespace {

constexpr const char *kJsonType = "application/json; charset=utf-8";

} // namespace

// Serialising happens before res is touched, so if dump() throws, as it does on text that is not
// valid UTF-8, the status and body are still the old ones.
void sendData(Response &res, const json &data, int status)
{
    sendDataText(res, data.dump(), status);
}

// The data must already be one complete JSON value: it is pasted in unparsed, so a malformed text
// makes the whole answer malformed.
void sendDataText(Response &res, std::string_view data, int status)
{
    res.status = status;
    // Written around the data rather than copying it into a tree of its own; the members in the
    // order dump() gives them.
    std::string body;
    // The wrapper adds 24 bytes, 8 before the data and 16 after it, so the body is built without
    // growing again.
    body.reserve(data.size() + 26);
    body += "{\"data\":";
    body += data;
    body += ",\"success\":true}";
    res.setContent(std::move(body), kJsonType);
}

// Appends to whatever out already holds, quotes included, so a caller can build a larger document
// piece by piece.
void appendJsonString(std::string &out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += kHex[(c >> 4) & 0xf];
                out += kHex[c & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void sendError(Response &res, const ApiError &error)
{
    res.status = error.status();
    if (error.retryAfterSeconds() > 0)
        res.setHeader("Retry-After", std::to_string(error.retryAfterSeconds()));
    res.setContent(json{{"success", false}, {"message", error.what()}, {"error", error.code()}}.dump(),
                    kJsonType);
}

// The caller sets res.status first; it selects the code and message and stays as it was. Any body
// already there is replaced.
void sendDefaultError(Response &res)
{
    switch (res.status) {
    case 400:
        sendError(res, ApiError(400, "BAD_REQUEST", "请求格式不正确"));
        break;
    case 404:
        sendError(res, ApiError(404, "NOT_FOUND", "请求的接口不存在"));
        break;
    case 405:
        sendError(res, ApiError(405, "METHOD_NOT_ALLOWED", "不支持该请求方法"));
        break;
    case 413:
        sendError(res, ApiError(413, "PAYLOAD_TOO_LARGE", "请求内容过大"));
        break;
    case 414:
        sendError(res, ApiError(414, "URI_TOO_LONG", "请求地址过长"));
        break;
    case 416:
        sendError(res, ApiError(416, "RANGE_NOT_SATISFIABLE", "请求的范围无效"));
        break;
    case 431:
        sendError(res, ApiError(431, "HEADERS_TOO_LARGE", "请求头过大"));
        break;
    case 501:
        sendError(res, ApiError(501, "NOT_IMPLEMENTED", "不支持该请求方法"));
        break;
    case 505:
        sendError(res, ApiError(505, "HTTP_VERSION_NOT_SUPPORTED", "不支持该 HTTP 版本"));
        break;
    // Statuses without their own case keep their number: 503 is sent as 503 with INTERNAL_ERROR,
    // 403 as 403 with REQUEST_FAILED.
    default:
        if (res.status >= 500)
            sendError(res, ApiError(res.status, "INTERNAL_ERROR", "服务器内部错误，请稍后重试"));
        else
            sendError(res, ApiError(res.status, "REQUEST_FAILED", "请求失败"));
        break;
    }
}

// Valid JSON that is not an object, such as an array or a bare number, gets the same 400 as a
// parse failure, so callers can look up members straight away.
json jsonBody(const Request &req)
{
    json body = parseLimitedJson(req.body);
    if (body.is_discarded() || !body.is_object())
        throw ApiError(400, "INVALID_JSON", "请求内容必须是 JSON 对象");
    return body;
}

// An absent member and an explicit null both give nullopt, while an empty string is returned as a
// value. Other types are refused, not converted: the number 5 gives a 422.
std::optional<std::string> stringMember(const json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string())
        throw ApiError(422, "INVALID_FIELD", std::string("参数 ") + key + " 必须是字符串");
    return found->get<std::string>();
}

// Trimming serves just the test for blank text; the value comes back with its surrounding spaces,
// and they count towards the length. The limit is inclusive and in bytes, so a Chinese character
// in UTF-8 usually uses three.
std::string requiredString(const json &object, const char *key, const std::string &missingMessage,
                           std::size_t maxLength)
{
    const std::optional<std::string> value = stringMember(object, key);
    if (!value || trim(*value).empty())
        throw ApiError(422, "MISSING_FIELD", missingMessage);
    if (value->size() > maxLength)
        throw ApiError(422, "FIELD_TOO_LONG", std::string("参数 ") + key + " 过长");
    return *value;
}

std::string bearerToken(const Request &req)
{
    const std::string header = req.header("Authorization");
    // "Bearer " with its space is 7 characters, so anything this short holds no token. Empty
    // therefore stands for a missing header, another scheme or a blank token alike.
    if (header.size() <= 7)
        return {};
    std::string scheme = header.substr(0, 7);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (scheme != "bearer ")
        return {};
    return trim(header.substr(7));
}

// Pass true just when a proxy that appends to the header sits in front; otherwise the client
// chooses its own address. "a, b" gives b, and "a," has an empty last entry, so it falls back to
// the connection's address.
std::string clientAddress(const Request &req, bool trustForwardedFor)
{
    if (trustForwardedFor) {
        // The proxy in front appends the address it saw last; earlier entries are the client's word.
        const std::string forwarded = req.header("X-Forwarded-For");
        const auto comma = forwarded.rfind(',');
        const std::string last = trim(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1));
        if (!last.empty())
            return last;
    }
    return req.remoteAddress;
}

// Bounds are inclusive. With size 1000, "bytes=-200" gives 800 to 999, "bytes=900-5000" gives 900
// to 999 and "bytes=1000-" is Unsatisfiable. Malformed headers, other units and lists of ranges
// give a default ByteRange instead.
ByteRange parseByteRange(std::string_view header, std::uint64_t size)
{
    constexpr std::uint64_t kBeyondAny = ~std::uint64_t(0);
    const auto trimmed = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return text;
    };
    // Decimal digits only; numbers too large for 64 bits saturate, which is past any end anyway.
    const auto number = [&](std::string_view text, std::uint64_t &value) {
        if (text.empty())
            return false;
        value = 0;
        for (char c : text) {
            if (c < '0' || c > '9')
                return false;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // The limit is tested before multiplying, since the product could wrap. Once saturated
            // the value stays so, but the loop goes on, so a later non-digit still rejects the
            // text.
            value = value > (kBeyondAny - digit) / 10 ? kBeyondAny : value * 10 + digit;
        }
        return true;
    };

    header = trimmed(header);
    constexpr std::string_view unit = "bytes=";
    if (header.size() < unit.size())
        return {};
    for (std::size_t i = 0; i < unit.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(header[i])) != unit[i])
            return {};
    }
    const std::string_view ranges = trimmed(header.substr(unit.size()));
    if (ranges.find(',') != std::string_view::npos)
        return {};
    const auto dash = ranges.find('-');
    if (dash == std::string_view::npos)
        return {};
    const std::string_view from = trimmed(ranges.substr(0, dash));
    const std::string_view to = trimmed(ranges.substr(dash + 1));

    ByteRange range;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (from.empty()) {
        // The last `last` bytes.
        if (!number(to, last))
            return {};
        // With size 0 ruled out here, size - 1 below cannot wrap.
        if (last == 0 || size == 0)
            return {ByteRange::Kind::Unsatisfiable};
        range.first = last >= size ? 0 : size - last;
        range.last = size - 1;
    } else {
        if (!number(from, first) || (!to.empty() && !number(to, last)))
            return {};
        // Tested before the size, so "5-3" counts as malformed even when 5 lies past the end.
        if (!to.empty() && last < first)
            return {};
        // Also catches size 0, which keeps size - 1 below from wrapping.
        if (first >= size)
            return {ByteRange::Kind::Unsatisfiable};
        range.first = first;
        range.last = to.empty() || last >= size ? size - 1 : last;
    }
    range.kind = ByteRange::Kind::Part;
    return range;
}

// A line break becomes \x0a, so text from a client cannot start a new log line. The backslash is
// escaped too, which keeps a literal "\x0a" in the input distinguishable from a real line break.
std::string logSafe(std::string_view text)
{
    static const char *digits = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Both quote characters are replaced, so the result also fits inside a quoted attribute. Text that
// is already escaped is escaped again: "&lt;" becomes "&amp;lt;".
std::string htmlEscape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

// Meant for a single component, not a whole URL, because "/", "?" and "&" are encoded as well.
// Encoding goes byte by byte: a space becomes %20, and é in UTF-8 becomes %C3%A9.
std::string urlEncode(const std::string &text)
{
    static const char *digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string trim(const std::string &text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    // A non-blank character was found above, so this search cannot fail.
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

} // namespace velto::http
