// A failure that reaches the client as the failure envelope with this status, code and message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace velto {

class ApiError : public std::runtime_error {
public:
    ApiError(int status, std::string code, const std::string &message, std::int64_t retryAfterSeconds = 0)
        : std::runtime_error(message)
        , m_status(status)
        , m_code(std::move(code))
        , m_retryAfterSeconds(retryAfterSeconds)
    {}

    int status() const { return m_status; }
    const std::string &code() const { return m_code; }
    std::int64_t retryAfterSeconds() const { return m_retryAfterSeconds; }

private:
    int m_status;
    std::string m_code;
    std::int64_t m_retryAfterSeconds;
};

} // namespace velto
