#include "features/shell/navigation_index.h"

#include "core/state/instance_registry.h"

#include <QJSEngine>

NavigationIndex *NavigationIndex::create(QQmlEngine *, QJSEngine *)
{
    return InstanceRegistry::qmlSingleton<NavigationIndex>();
}

void NavigationIndex::setIndex(int index)
{
    if (index < Resolve || index > Settings || index == m_index)
        return;
    m_index = index;
    emit indexChanged();
}
