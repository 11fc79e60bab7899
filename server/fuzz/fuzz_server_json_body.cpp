// Request bodies as the routes read them: any bytes either become the members asked for or an
// ApiError for the client, never anything else.
#include "http/http_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace velto;
    http::Request req;
    req.body.assign(reinterpret_cast<const char *>(data), size);
    try {
        const http::json body = http::jsonBody(req);
        for (const char *key : {"usernameOrEmail", "password", "input", "cacheMode", "refreshToken", "code",
                                "codeVerifier", "clientId", "state", "codeChallenge", "cookie"}) {
            try {
                const std::string value = http::requiredString(body, key, "missing", 254);
                if (value.size() > 254 || http::trim(value).empty())
                    std::abort();
            } catch (const ApiError &error) {
                if (error.status() != 422)
                    std::abort();
            }
        }
        (void)(body.value("rememberMe", http::json(false)) == http::json(true));
    } catch (const ApiError &error) {
        if (error.status() != 400)
            std::abort();
    }
    return 0;
}
