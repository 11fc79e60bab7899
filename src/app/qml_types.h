// The core's types as the window's QML knows them. The core has no QML of its own: its controllers and
// the values they publish are registered here, and each singleton is answered with the instance of the
// running context (see InstanceRegistry).
#pragma once

#include "core/platform/platform_services.h"
#include "core/providers/remote_config_controller.h"
#include "core/state/async_value.h"
#include "core/state/instance_registry.h"
#include "features/ads/ad_config_provider.h"
#include "features/auth/auth_controller.h"
#include "features/downloads/download_controller.h"
#include "features/home/resolve_controller.h"
#include "features/settings/settings_controller.h"
#include "features/shell/navigation_index.h"

#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

// The pattern of the singletons in this header: an empty struct carries the QML macros on behalf
// of a class declared elsewhere, and QML_FOREIGN points them at that class. With QML_SINGLETON the
// engine takes the object from create() instead of constructing one, so QML works with the
// controller the running context already uses and not with a second one that has state of its own.
struct AuthControllerRegistration {
    // moc collects the registration macros from a class that has a meta-object; Q_GADGET supplies
    // one without turning the struct into a QObject.
    Q_GADGET
    QML_FOREIGN(AuthController)
    QML_NAMED_ELEMENT(AuthController)
    QML_SINGLETON
public:
    // The lookup goes by type: the template argument must be the same class that WindowContext
    // passes to InstanceRegistry::provide(). Neither engine pointer is passed on, so the answer
    // does not depend on which engine asks.
    static AuthController *create(QQmlEngine *, QJSEngine *) { return InstanceRegistry::qmlSingleton<AuthController>(); }
};

struct ResolveControllerRegistration {
    Q_GADGET
    QML_FOREIGN(ResolveController)
    QML_NAMED_ELEMENT(ResolveController)
    QML_SINGLETON
public:
    static ResolveController *create(QQmlEngine *, QJSEngine *) { return InstanceRegistry::qmlSingleton<ResolveController>(); }
};

struct HistoryProviderRegistration {
    Q_GADGET
    QML_FOREIGN(HistoryProvider)
    QML_NAMED_ELEMENT(HistoryProvider)
    QML_SINGLETON
public:
    static HistoryProvider *create(QQmlEngine *, QJSEngine *) { return InstanceRegistry::qmlSingleton<HistoryProvider>(); }
};

// The command line awaits this same provider as an AsyncValue in runCookie(), so a change to its
// value shape reaches both the screens and the printed record.
struct CookieStatusProviderRegistration {
    Q_GADGET
    QML_FOREIGN(CookieStatusProvider)
    QML_NAMED_ELEMENT(CookieStatusProvider)
    QML_SINGLETON
public:
    static CookieStatusProvider *create(QQmlEngine *, QJSEngine *) { return InstanceRegistry::qmlSingleton<CookieStatusProvider>(); }
};

struct DownloadControllerRegistration {
    Q_GADGET
    QML_FOREIGN(DownloadController)
    QML_NAMED_ELEMENT(DownloadController)
    QML_SINGLETON
public:
    static DownloadController *create(QQmlEngine *, QJSEngine *) { return InstanceRegistry::qmlSingleton<DownloadController>(); }
};

struct SettingsControllerRegistration {
    Q_GADGET
    QML_FOREIGN(SettingsController)
    QML_NAMED_ELEMENT(SettingsController)
    QML_SINGLETON
public:
    static SettingsController *create(QQmlEngine *, QJSEngine *) { return InstanceRegistry::qmlSingleton<SettingsController>(); }
};

struct RemoteConfigControllerRegistration {
    Q_GADGET
    QML_FOREIGN(RemoteConfigController)
    QML_NAMED_ELEMENT(RemoteConfigController)
    QML_SINGLETON
public:
    static RemoteConfigController *create(QQmlEngine *, QJSEngine *) { return InstanceRegistry::qmlSingleton<RemoteConfigController>(); }
};

struct AdConfigProviderRegistration {
    Q_GADGET
    QML_FOREIGN(AdConfigProvider)
    QML_NAMED_ELEMENT(AdConfigProvider)
    QML_SINGLETON
public:
    static AdConfigProvider *create(QQmlEngine *, QJSEngine *) { return InstanceRegistry::qmlSingleton<AdConfigProvider>(); }
};

struct NavigationIndexRegistration {
    Q_GADGET
    QML_FOREIGN(NavigationIndex)
    QML_NAMED_ELEMENT(NavigationIndex)
    QML_SINGLETON
public:
    static NavigationIndex *create(QQmlEngine *, QJSEngine *) { return InstanceRegistry::qmlSingleton<NavigationIndex>(); }
};

struct LinksRegistration {
    Q_GADGET
    QML_FOREIGN(Links)
    QML_NAMED_ELEMENT(Links)
    QML_SINGLETON
public:
    static Links *create(QQmlEngine *, QJSEngine *) { return InstanceRegistry::qmlSingleton<Links>(); }
};

// A value type has no create() and no registry entry: it reaches QML as the value of a property,
// not as an object to look up. QML requires the lower-case first letter in the name of a value
// type.
struct AuthStateRegistration {
    Q_GADGET
    QML_FOREIGN(AuthState)
    QML_VALUE_TYPE(authState)
};

struct ResolveStateRegistration {
    Q_GADGET
    QML_FOREIGN(ResolveState)
    QML_VALUE_TYPE(resolveState)
};

struct DownloadStateRegistration {
    Q_GADGET
    QML_FOREIGN(DownloadState)
    QML_VALUE_TYPE(downloadState)
};

struct SettingsStateRegistration {
    Q_GADGET
    QML_FOREIGN(SettingsState)
    QML_VALUE_TYPE(settingsState)
};

// Uncreatable still lets QML name the type, for instance to declare a property of it; writing
// AsyncValue {} in QML fails with the given text.
struct AsyncValueRegistration {
    Q_GADGET
    QML_FOREIGN(AsyncValue)
    QML_NAMED_ELEMENT(AsyncValue)
    QML_UNCREATABLE("Provided by the application")
};
