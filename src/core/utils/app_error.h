// The base of the application's own errors: each carries a sentence that can be shown to the user as it
// stands, so a controller publishes message() of whatever it caught.
#pragma once

#include <QString>
#include <stdexcept>

class AppError : public std::runtime_error {
public:
    explicit AppError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {}

    // The sentence to show; what() carries the same text in UTF-8.
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};
