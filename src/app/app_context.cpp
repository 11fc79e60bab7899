#include "app/app_context.h"

#include "core/config/app_config_service.h"

AppContext::AppContext(AppConfigService &configService, QObject *parent)
    : QObject(parent)
    , m_configService(configService)
{}
