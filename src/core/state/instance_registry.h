// Where QML singletons find the instances of the running application. The state container registers how
// to reach each of its entries; a type's create() asks for its own type. Features depend on this small
// registry only, never on the container that fills it.
#pragma once

#include <QHash>
#include <QJSEngine>
#include <QMetaObject>
#include <functional>

class InstanceRegistry {
public:
    using Lookup = std::function<QObject *()>;

    // Registers how `owner` reaches its entry of type T; a later registration of the same type replaces it.
    template <typename T> static void provide(const void *owner, std::function<T *()> lookup)
    {
        provideFor(&T::staticMetaObject, owner,
                   [lookup = std::move(lookup)]() -> QObject * { return lookup(); });
    }

    // The registered entry of type T for a QML singleton, kept by C++. Asserts that one was registered.
    template <typename T> static T *qmlSingleton()
    {
        T *instance = static_cast<T *>(lookup(&T::staticMetaObject));
        QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
        return instance;
    }

    // Forgets the registrations `owner` made and that no newer owner replaced (the owner ends).
    static void withdraw(const void *owner);

private:
    static void provideFor(const QMetaObject *type, const void *owner, Lookup lookup);
    static QObject *lookup(const QMetaObject *type);
};
