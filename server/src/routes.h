// The service's HTTP interface: every path, what it reads and what it answers.
#pragma once

#include "accounts.h"
#include "ads_config.h"
#include "catalogue.h"
#include "cookie_vault.h"
#include "history.h"
#include "originals_store.h"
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
};

void installRoutes(httplib::Server &server, RouteContext &context);

// The configuration document served at /veltopid.txt.
nlohmann::json configurationDocument(const Settings &settings);

} // namespace velto
