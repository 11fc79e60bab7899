// The single error type of the service layer. Its message is the Chinese sentence shown to the user.
#pragma once

#include "core/network/http_client.h"
#include "core/utils/app_error.h"

#include <optional>

class ApiException : public AppError {
public:
    explicit ApiException(const QString &message, std::optional<QString> code = std::nullopt,
                          std::optional<int> statusCode = std::nullopt)
        : AppError(message)
        , m_code(std::move(code))
        , m_statusCode(statusCode)
    {}

    // The service's machine-readable code, when its answer named one.
    const std::optional<QString> &code() const noexcept { return m_code; }
    // The answer's HTTP status, when there was an answer.
    std::optional<int> statusCode() const noexcept { return m_statusCode; }

    // Chooses the message for a failed exchange: the service's own sentence when its answer carries one,
    // else a sentence for the kind of failure.
    static ApiException fromHttpError(const HttpResponse &response);
    static QString messageFor(HttpFailure failure);

    static inline const QString kTimeout = QStringLiteral("连接超时，请检查网络后重试");
    static inline const QString kUnreachable = QStringLiteral("无法连接 VeltoPID 服务");
    static inline const QString kCancelled = QStringLiteral("操作已取消");
    static inline const QString kGeneric = QStringLiteral("请求失败，请稍后重试");

private:
    std::optional<QString> m_code;
    std::optional<int> m_statusCode;
};
