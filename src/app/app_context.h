// The state container: owns every long-lived service and controller of a run, each created on first use.
#pragma once

#include <QObject>

class AppConfigService;

class AppContext : public QObject {
    Q_OBJECT
public:
    // Created after the start-up configuration refresh, so every service sees the settled configuration.
    explicit AppContext(AppConfigService &configService, QObject *parent = nullptr);

    AppConfigService &configService() const { return m_configService; }

private:
    AppConfigService &m_configService;
};
