// Pieces every route shares: the answer envelope, reading JSON bodies, bearer tokens, client
// addresses and escaping.
#pragma once

#include "common/api_error.h"
#include "http/message.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velto::http {

using json = nlohmann::json;

void sendData(Response &res, const json &data, int status = 200);
// The same for `data` already written as JSON text.
void sendDataText(Response &res, std::string_view data, int status = 200);
// Appends `text` as a JSON string, quoted and escaped as json::dump() writes it.
void appendJsonString(std::string &out, std::string_view text);
void sendError(Response &res, const ApiError &error);
// The envelope for a status that no handler filled in (unknown path, oversized body, ...).
void sendDefaultError(Response &res);

// The body as a JSON object; throws ApiError 400 when it is missing, not an object or nested
// past reason.
json jsonBody(const Request &req);
// A member that must be a string when present; throws ApiError 422 for another type.
std::optional<std::string> stringMember(const json &object, const char *key);
// A member that must be a non-blank string of at most `maxLength` bytes; throws ApiError 422 with
// `missingMessage` when it is absent or blank.
std::string requiredString(const json &object, const char *key, const std::string &missingMessage,
                           std::size_t maxLength = 4096);

// The token of "Authorization: Bearer …", or "" when there is none.
std::string bearerToken(const Request &req);
std::string clientAddress(const Request &req, bool trustForwardedFor);

// What a Range header asks of a representation of `size` bytes. One range at most is served:
// several ranges, another unit or a malformed header mean the whole representation.
struct ByteRange {
    enum class Kind { Whole, Part, Unsatisfiable };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0; // of a Part, both inclusive
    std::uint64_t last = 0;
};
ByteRange parseByteRange(std::string_view header, std::uint64_t size);

// Text for a log line: control characters and backslashes written as \xNN, so that what a client
// sends can never start a line of its own or steer a terminal.
std::string logSafe(std::string_view text);

std::string htmlEscape(const std::string &text);
std::string urlEncode(const std::string &text);
std::string trim(const std::string &text);

} // namespace velto::http
