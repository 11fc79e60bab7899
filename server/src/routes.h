// The service's HTTP interface: every path, what it reads and what it answers.
#pragma once

#include "accounts.h"
#include "ads_config.h"
#include "catalogue.h"
#include "cookie_vault.h"
#include "history.h"
#include "originals_store.h"
#include "pixiv_client.h"
#include "rate_limiter.h"
#include "settings.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace velto {

struct RouteContext {
    const Settings &settings;
    Accounts &accounts;
    History &history;
    CookieVault &cookies;
    OriginalsStore &originals;
    const Catalogue &catalogue;
    LoginRateLimiter &limiter;
    AdsConfig &ads;
    PixivClient *pixiv = nullptr; // null when Pixiv is not a source
};

void installRoutes(httplib::Server &server, RouteContext &context);

// Where fetched pictures are written before they are sent or kept; emptied at start.
std::filesystem::path incomingDir(const Settings &settings);

// The configuration document served at /veltopid.txt.
nlohmann::json configurationDocument(const Settings &settings);

} // namespace velto
