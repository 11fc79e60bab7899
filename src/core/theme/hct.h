// HCT: CAM16 hue and chroma with CIE L* as tone. Every Hct holds a displayable sRGB colour; asking for
// more chroma than sRGB has at a hue and tone gives the most colourful displayable one.
#pragma once

#include <QRgb>

class Hct {
public:
    // Hue in degrees (any angle), chroma from 0, tone 0..100. Hue and tone are kept as far as 8-bit sRGB
    // allows; chroma is reduced when the colour is out of gamut.
    static Hct from(double hue, double chroma, double tone);
    static Hct fromArgb(QRgb argb);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    double tone() const { return m_tone; }
    QRgb toArgb() const { return m_argb; }

private:
    Hct() = default;

    double m_hue = 0.0;
    double m_chroma = 0.0;
    double m_tone = 0.0;
    QRgb m_argb = 0xFF000000;
};
