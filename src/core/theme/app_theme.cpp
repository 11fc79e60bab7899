/*
 * Generates the full scheme first, then overwrites two roles, leaving the others as generated.
 */
#include "core/theme/app_theme.h"

#include "core/theme/app_colors.h"

MaterialScheme AppTheme::dark()
{
    MaterialScheme scheme = MaterialScheme::tonalSpot(AppColors::white, true);
    scheme.surface = QColor::fromRgba(AppColors::black);
    scheme.error = QColor::fromRgba(AppColors::danger);
    return scheme;
}
