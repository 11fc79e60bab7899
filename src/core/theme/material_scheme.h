// The Material 3 colour roles of one scheme, and the tonal-spot generator that derives every role from a
// single seed colour.
#pragma once

#include <QColor>
#include <QObject>
#include <QRgb>
#include <QtQml/qqmlregistration.h>

// A plain value with one colour per role, readable from C++ and from QML. A new role needs a
// field, a Q_PROPERTY line and a row in the table behind tonalSpot(); without the row, its colour
// stays invalid.
struct MaterialScheme {
    // Gives the struct a meta-object without making it a QObject, so it can be copied but has no
    // change signals. The macro leaves the access level at private, hence the public: after the
    // properties.
    Q_GADGET
    QML_VALUE_TYPE(materialScheme)
    Q_PROPERTY(QColor primary MEMBER primary)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary)
    Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer)
    Q_PROPERTY(QColor onPrimaryContainer MEMBER onPrimaryContainer)
    Q_PROPERTY(QColor inversePrimary MEMBER inversePrimary)
    Q_PROPERTY(QColor secondary MEMBER secondary)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary)
    Q_PROPERTY(QColor secondaryContainer MEMBER secondaryContainer)
    Q_PROPERTY(QColor onSecondaryContainer MEMBER onSecondaryContainer)
    Q_PROPERTY(QColor tertiary MEMBER tertiary)
    Q_PROPERTY(QColor onTertiary MEMBER onTertiary)
    Q_PROPERTY(QColor tertiaryContainer MEMBER tertiaryContainer)
    Q_PROPERTY(QColor onTertiaryContainer MEMBER onTertiaryContainer)
    Q_PROPERTY(QColor error MEMBER error)
    Q_PROPERTY(QColor onError MEMBER onError)
    Q_PROPERTY(QColor errorContainer MEMBER errorContainer)
    Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer)
    Q_PROPERTY(QColor background MEMBER background)
    Q_PROPERTY(QColor onBackground MEMBER onBackground)
    Q_PROPERTY(QColor surface MEMBER surface)
    Q_PROPERTY(QColor onSurface MEMBER onSurface)
    Q_PROPERTY(QColor surfaceVariant MEMBER surfaceVariant)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant)
    Q_PROPERTY(QColor surfaceDim MEMBER surfaceDim)
    Q_PROPERTY(QColor surfaceBright MEMBER surfaceBright)
    Q_PROPERTY(QColor surfaceContainerLowest MEMBER surfaceContainerLowest)
    Q_PROPERTY(QColor surfaceContainerLow MEMBER surfaceContainerLow)
    Q_PROPERTY(QColor surfaceContainer MEMBER surfaceContainer)
    Q_PROPERTY(QColor surfaceContainerHigh MEMBER surfaceContainerHigh)
    Q_PROPERTY(QColor surfaceContainerHighest MEMBER surfaceContainerHighest)
    Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface)
    Q_PROPERTY(QColor inverseOnSurface MEMBER inverseOnSurface)
    Q_PROPERTY(QColor outline MEMBER outline)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant)
    Q_PROPERTY(QColor shadow MEMBER shadow)
    Q_PROPERTY(QColor scrim MEMBER scrim)
    Q_PROPERTY(QColor surfaceTint MEMBER surfaceTint)
    Q_PROPERTY(QColor primaryFixed MEMBER primaryFixed)
    Q_PROPERTY(QColor primaryFixedDim MEMBER primaryFixedDim)
    Q_PROPERTY(QColor onPrimaryFixed MEMBER onPrimaryFixed)
    Q_PROPERTY(QColor onPrimaryFixedVariant MEMBER onPrimaryFixedVariant)
    Q_PROPERTY(QColor secondaryFixed MEMBER secondaryFixed)
    Q_PROPERTY(QColor secondaryFixedDim MEMBER secondaryFixedDim)
    Q_PROPERTY(QColor onSecondaryFixed MEMBER onSecondaryFixed)
    Q_PROPERTY(QColor onSecondaryFixedVariant MEMBER onSecondaryFixedVariant)
    Q_PROPERTY(QColor tertiaryFixed MEMBER tertiaryFixed)
    Q_PROPERTY(QColor tertiaryFixedDim MEMBER tertiaryFixedDim)
    Q_PROPERTY(QColor onTertiaryFixed MEMBER onTertiaryFixed)
    Q_PROPERTY(QColor onTertiaryFixedVariant MEMBER onTertiaryFixedVariant)

public:
    // The tones named below are those that tonalSpot() assigns. Primary is 80 in dark mode and 40
    // in light mode.
    QColor primary;
    QColor onPrimary;
    // The container pair trades tones between the modes: 30 under 90 in dark, 90 under 30 in
    // light.
    QColor primaryContainer;
    QColor onPrimaryContainer;
    // Primary's two tones with the modes exchanged, 40 in dark and 80 in light, to suit
    // inverseSurface.
    QColor inversePrimary;

    // Same tones as the primary group, from a palette of chroma 16 instead of 36.
    QColor secondary;
    QColor onSecondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;

    // The same tones again, at the shifted hue and chroma 24.
    QColor tertiary;
    QColor onTertiary;
    QColor tertiaryContainer;
    QColor onTertiaryContainer;

    // Taken from a fixed hue of 25 and chroma 84, so schemes of the same mode share these four
    // colours whatever their seeds.
    QColor error;
    QColor onError;
    QColor errorContainer;
    QColor onErrorContainer;

    // Background and surface get the same palette and tones, 6 in dark and 98 in light, and so
    // come out equal.
    QColor background;
    QColor onBackground;
    QColor surface;
    QColor onSurface;
    // This pair uses the neutral variant palette, slightly more colourful than the neutral one:
    // chroma 8 against 6.
    QColor surfaceVariant;
    QColor onSurfaceVariant;
    // In dark mode surfaceDim equals surface; in light mode it is surfaceBright that does.
    QColor surfaceDim;
    QColor surfaceBright;
    // From lowest to highest the five containers get lighter in dark mode (4, 10, 12, 17, 22) and
    // darker in light mode (100, 96, 94, 92, 90).
    QColor surfaceContainerLowest;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    // Close to the surface of the opposite mode: 90 in dark, 20 in light.
    QColor inverseSurface;
    QColor inverseOnSurface;
    QColor outline;
    // Nearer to the surface tone than outline, hence fainter: 30 against 60 in dark mode, 80
    // against 50 in light.
    QColor outlineVariant;

    // Shadow and scrim are tone 0 in both modes.
    QColor shadow;
    QColor scrim;
    // Gets the same palette and tones as primary.
    QColor surfaceTint;

    // The fixed roles have equal tones in both modes, so switching between dark and light leaves
    // them unchanged: 90, 80, 10 and 30 in each group of four.
    QColor primaryFixed;
    QColor primaryFixedDim;
    QColor onPrimaryFixed;
    QColor onPrimaryFixedVariant;
    QColor secondaryFixed;
    QColor secondaryFixedDim;
    QColor onSecondaryFixed;
    QColor onSecondaryFixedVariant;
    QColor tertiaryFixed;
    QColor tertiaryFixedDim;
    QColor onTertiaryFixed;
    QColor onTertiaryFixedVariant;

    // Tonal spot at standard contrast: calm primary, secondary and neutral palettes at the seed's hue and
    // a tertiary 60 degrees round from it. Every role is a fixed tone of one palette.
    static MaterialScheme tonalSpot(QRgb seed, bool dark);

    // Compares field by field, so a role added above takes part without further code.
    bool operator==(const MaterialScheme &) const = default;
};
