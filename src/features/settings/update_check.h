// Whether the configuration announces a newer desktop build than this one: once at start with the
// configuration loaded before the window opened, and on demand after fetching it again.
#pragma once

#include <QJSValue>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class AppConfigService;
class QJSEngine;
class QQmlEngine;
class RemoteConfigController;

class UpdateCheck : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Version name and build number, such as "1.0.0+1": what announced versions are compared with, and
    // the one form of this build's version the interface shows.
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)

public:
    UpdateCheck(AppConfigService &config, RemoteConfigController &remoteConfig, QObject *parent);
    static UpdateCheck *create(QQmlEngine *, QJSEngine *);

    static QString currentVersion();

    // The platform entry {version, downloadUrl, changelog, forceUpdate} when the configuration in force
    // announces a version newer than `current`; an empty map otherwise, also when a version cannot be
    // compared.
    Q_INVOKABLE QVariantMap updateFor(const QString &current) const;
    // Fetches the configuration again, then calls `onDone` with updateFor(current), unless `receiver`
    // has gone meanwhile.
    Q_INVOKABLE void checkNow(const QString &current, QObject *receiver, const QJSValue &onDone);

private:
    AppConfigService &m_config;
    RemoteConfigController &m_remoteConfig;
};
