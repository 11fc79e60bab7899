/*
 * Keeps one process-wide table from meta-object to owner and lookup function; what is stored is
 * the way to reach an instance, so each request calls the owner's function again.
 */
#include "core/state/instance_registry.h"

namespace {
struct Registration {
    const void *owner;
    InstanceRegistry::Lookup lookup;
};

QHash<const QMetaObject *, Registration> &registrations()
{
    // Constructed on first call, so it exists whatever the static initialisation order.
    static QHash<const QMetaObject *, Registration> map;
    return map;
}
} // namespace

void InstanceRegistry::provideFor(const QMetaObject *type, const void *owner, Lookup lookup)
{
    registrations().insert(type, {owner, std::move(lookup)});
}

QObject *InstanceRegistry::lookup(const QMetaObject *type)
{
    const auto it = registrations().constFind(type);
    Q_ASSERT_X(it != registrations().constEnd(), "InstanceRegistry", "no instance registered for this type");
    return it->lookup();
}

void InstanceRegistry::withdraw(const void *owner)
{
    registrations().removeIf([owner](const auto &entry) { return entry.value().owner == owner; });
}
