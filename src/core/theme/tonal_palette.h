// A tonal palette: one hue and chroma at every tone from black to white.
#pragma once

#include <QRgb>

class TonalPalette {
public:
    TonalPalette(double hue, double chroma);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }

    // The palette's colour at a tone 0..100, with less chroma where sRGB cannot show it.
    QRgb tone(double tone) const;

private:
    double m_hue;
    double m_chroma;
};
