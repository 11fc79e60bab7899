/*
 * Builds a full colour scheme from one seed by looking roles up in a table. The seed is reduced to
 * its hue, six palettes are made from that hue and fixed chromas, and each table row then picks a
 * palette and a tone for one field of the scheme. The dark flag changes only which of the row's
 * two tones is read, so both modes share the same palettes.
 */
#include "core/theme/material_scheme.h"

#include "core/theme/colour_math.h"
#include "core/theme/hct.h"
#include "core/theme/tonal_palette.h"

#include <array>

namespace {

// The order matters: an enumerator's value is the index of its palette in the array that
// tonalSpot() builds, so the two must be changed together.
enum class Palette { Primary, Secondary, Tertiary, Neutral, NeutralVariant, Error };

// One row of the table: the field to fill, the palette to take it from and the tone for each mode.
struct Role {
    // A pointer to member, so that one loop can assign every role without naming the fields.
    QColor MaterialScheme::*colour;
    Palette palette;
    // Tones run from 0 (black) to 100 (white). Text roles sit far from their background: onPrimary
    // is 20 on a primary of 80 in dark mode, and 100 on 40 in light mode.
    int darkTone;
    int lightTone;
};

// At standard contrast the tonal-spot roles never move off these tones, whatever the seed.
constexpr Role kRoles[] = {
    {&MaterialScheme::primary, Palette::Primary, 80, 40},
    {&MaterialScheme::onPrimary, Palette::Primary, 20, 100},
    {&MaterialScheme::primaryContainer, Palette::Primary, 30, 90},
    {&MaterialScheme::onPrimaryContainer, Palette::Primary, 90, 30},
    {&MaterialScheme::inversePrimary, Palette::Primary, 40, 80},
    {&MaterialScheme::secondary, Palette::Secondary, 80, 40},
    {&MaterialScheme::onSecondary, Palette::Secondary, 20, 100},
    {&MaterialScheme::secondaryContainer, Palette::Secondary, 30, 90},
    {&MaterialScheme::onSecondaryContainer, Palette::Secondary, 90, 30},
    {&MaterialScheme::tertiary, Palette::Tertiary, 80, 40},
    {&MaterialScheme::onTertiary, Palette::Tertiary, 20, 100},
    {&MaterialScheme::tertiaryContainer, Palette::Tertiary, 30, 90},
    {&MaterialScheme::onTertiaryContainer, Palette::Tertiary, 90, 30},
    {&MaterialScheme::error, Palette::Error, 80, 40},
    {&MaterialScheme::onError, Palette::Error, 20, 100},
    {&MaterialScheme::errorContainer, Palette::Error, 30, 90},
    {&MaterialScheme::onErrorContainer, Palette::Error, 90, 30},
    {&MaterialScheme::background, Palette::Neutral, 6, 98},
    {&MaterialScheme::onBackground, Palette::Neutral, 90, 10},
    {&MaterialScheme::surface, Palette::Neutral, 6, 98},
    {&MaterialScheme::onSurface, Palette::Neutral, 90, 10},
    {&MaterialScheme::surfaceVariant, Palette::NeutralVariant, 30, 90},
    {&MaterialScheme::onSurfaceVariant, Palette::NeutralVariant, 80, 30},
    {&MaterialScheme::surfaceDim, Palette::Neutral, 6, 87},
    {&MaterialScheme::surfaceBright, Palette::Neutral, 24, 98},
    {&MaterialScheme::surfaceContainerLowest, Palette::Neutral, 4, 100},
    {&MaterialScheme::surfaceContainerLow, Palette::Neutral, 10, 96},
    {&MaterialScheme::surfaceContainer, Palette::Neutral, 12, 94},
    {&MaterialScheme::surfaceContainerHigh, Palette::Neutral, 17, 92},
    {&MaterialScheme::surfaceContainerHighest, Palette::Neutral, 22, 90},
    {&MaterialScheme::inverseSurface, Palette::Neutral, 90, 20},
    {&MaterialScheme::inverseOnSurface, Palette::Neutral, 20, 95},
    {&MaterialScheme::outline, Palette::NeutralVariant, 60, 50},
    {&MaterialScheme::outlineVariant, Palette::NeutralVariant, 30, 80},
    {&MaterialScheme::shadow, Palette::Neutral, 0, 0},
    {&MaterialScheme::scrim, Palette::Neutral, 0, 0},
    {&MaterialScheme::surfaceTint, Palette::Primary, 80, 40},
    {&MaterialScheme::primaryFixed, Palette::Primary, 90, 90},
    {&MaterialScheme::primaryFixedDim, Palette::Primary, 80, 80},
    {&MaterialScheme::onPrimaryFixed, Palette::Primary, 10, 10},
    {&MaterialScheme::onPrimaryFixedVariant, Palette::Primary, 30, 30},
    {&MaterialScheme::secondaryFixed, Palette::Secondary, 90, 90},
    {&MaterialScheme::secondaryFixedDim, Palette::Secondary, 80, 80},
    {&MaterialScheme::onSecondaryFixed, Palette::Secondary, 10, 10},
    {&MaterialScheme::onSecondaryFixedVariant, Palette::Secondary, 30, 30},
    {&MaterialScheme::tertiaryFixed, Palette::Tertiary, 90, 90},
    {&MaterialScheme::tertiaryFixedDim, Palette::Tertiary, 80, 80},
    {&MaterialScheme::onTertiaryFixed, Palette::Tertiary, 10, 10},
    {&MaterialScheme::onTertiaryFixedVariant, Palette::Tertiary, 30, 30},
};

} // namespace

MaterialScheme MaterialScheme::tonalSpot(QRgb seed, bool dark)
{
    // The seed's chroma and tone are dropped here. Two seeds of equal hue give the same scheme,
    // and even a dull seed gets a primary palette of chroma 36.
    const double hue = Hct::fromArgb(seed).hue();
    // Listed in the order of the Palette enumerators. The tertiary hue is folded back into one
    // turn: a seed hue of 330 gives 390 and then 30.
    const std::array<TonalPalette, 6> palettes{
        TonalPalette(hue, 36.0),
        TonalPalette(hue, 16.0),
        TonalPalette(colourmath::sanitisedDegrees(hue + 60.0), 24.0),
        TonalPalette(hue, 6.0),
        TonalPalette(hue, 8.0),
        // Error colours do not follow the seed.
        TonalPalette(25.0, 84.0),
    };

    // The fields start as invalid colours, and one without a row in kRoles would stay so.
    MaterialScheme scheme;
    for (const Role &role : kRoles) {
        const TonalPalette &palette = palettes[static_cast<std::size_t>(role.palette)];
        // Member access binds tighter than .*, so this reads as scheme.*(role.colour).
        scheme.*role.colour = QColor::fromRgba(palette.tone(dark ? role.darkTone : role.lightTone));
    }
    return scheme;
}
