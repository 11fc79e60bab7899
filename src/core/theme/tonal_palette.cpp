#include "core/theme/tonal_palette.h"

#include "core/theme/hct.h"

TonalPalette::TonalPalette(double hue, double chroma)
    : m_hue(hue)
    , m_chroma(chroma)
{}

QRgb TonalPalette::tone(double tone) const
{
    return Hct::from(m_hue, m_chroma, tone).toArgb();
}
