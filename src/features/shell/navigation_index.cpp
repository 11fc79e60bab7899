/*
 * Stores the new section and signals only a real change, so setting the current index again is
 * silent.
 */
#include "features/shell/navigation_index.h"

void NavigationIndex::setIndex(int index)
{
    if (index < Resolve || index > Settings || index == m_index)
        return;
    m_index = index;
    emit indexChanged();
}
