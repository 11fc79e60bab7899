#include "core/network/api_exception.h"

#include "core/utils/json_read.h"

#include <QJsonDocument>
#include <QJsonObject>

QString ApiException::messageFor(HttpFailure failure)
{
    switch (failure) {
    case HttpFailure::ConnectTimeout:
    case HttpFailure::ReceiveTimeout:
        return kTimeout;
    case HttpFailure::ConnectionError:
        return kUnreachable;
    case HttpFailure::Cancelled:
        return kCancelled;
    case HttpFailure::None:
    case HttpFailure::Other:
        break;
    }
    return kGeneric;
}

ApiException ApiException::fromHttpError(const HttpResponse &response)
{
    // A complete 2xx answer only fails when its body is not of the expected shape; that is a failure of
    // ours to read it, not an answer to report.
    if (response.isSuccess())
        return ApiException(kGeneric);
    const std::optional<int> status =
        response.hasAnswer() ? std::optional<int>(response.status) : std::nullopt;
    // A failure before or during the answer is described by its kind, whatever arrived of the body.
    if (response.hasAnswer() && response.failure == HttpFailure::None) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            const QJsonObject body = document.object();
            const QJsonValue errorMember = body.value(QLatin1String("error"));
            std::optional<QString> code;
            if (errorMember.isString())
                code = errorMember.toString();
            std::optional<QString> message = json::textForm(body.value(QLatin1String("message")));
            if (!message && errorMember.isObject())
                message = json::textForm(errorMember.toObject().value(QLatin1String("message")));
            return ApiException(message.value_or(messageFor(response.failure)), code, status);
        }
    }
    return ApiException(messageFor(response.failure), std::nullopt, status);
}
