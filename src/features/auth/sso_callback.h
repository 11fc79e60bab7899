// Reading the link the main application answers a quick login with: veltopid://auth/callback?code=…&state=….
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

struct SsoCallback {
    std::optional<QString> code;
    std::optional<QString> state;
};

// None when the link is not the quick-login callback; otherwise its parameters, each absent when the
// link does not carry it (an empty value is kept as given).
std::optional<SsoCallback> parseSsoCallback(const QUrl &uri);
