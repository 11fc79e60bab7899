// The service's HTTP interface: every path, what it reads and what it answers.
#pragma once

#include "auth/accounts.h"
#include "config/ads_config.h"
#include "pixiv/catalogue.h"
#include "pixiv/cookie_vault.h"
#include "storage/history.h"
#include "pixiv/originals_store.h"
#include "pixiv/pixiv_client.h"
#include "auth/rate_limiter.h"
#include "config/settings.h"

#include "http/router.h"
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

void installRoutes(http::Router &router, RouteContext &context);

// Where fetched pictures are written before they are sent or kept; emptied at start.
std::filesystem::path incomingDir(const Settings &settings);

// The configuration document served at /veltopid.txt.
nlohmann::json configurationDocument(const Settings &settings);

} // namespace velto
