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

// The text form of any caught error: the sentence of the application's own errors, what() of others.
inline QString errorMessage(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const AppError *>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}
