// The error raised when a text or document that the application reads has the wrong format.
#pragma once

#include <QString>
#include <stdexcept>

class FormatError : public std::runtime_error {
public:
    explicit FormatError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }

    // The sentence to show; what() carries the same text in UTF-8.
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};
