#include "features/shell/navigation_index.h"

#include "app/app_context.h"

#include <QJSEngine>

NavigationIndex *NavigationIndex::create(QQmlEngine *, QJSEngine *)
{
    return AppContext::qmlSingleton(&AppContext::navigationIndexProvider);
}

void NavigationIndex::setIndex(int index)
{
    if (index < Resolve || index > Settings || index == m_index)
        return;
    m_index = index;
    emit indexChanged();
}
