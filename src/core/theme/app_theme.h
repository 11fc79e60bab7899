// The application's single look: a dark theme with pure black surfaces, generated from a white seed.
#pragma once

#include "core/theme/material_scheme.h"

class AppTheme {
public:
    // The dark tonal-spot scheme of white, with a black surface and the danger colour as error.
    static MaterialScheme dark();
};
