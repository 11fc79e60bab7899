// The CAM16 colour appearance model under the fixed viewing conditions used by HCT: D65 white, average
// surround, a mid-grey (L* 50) background and an adapting luminance of a dim room.
#pragma once

#include "core/theme/colour_math.h"

#include <QRgb>

class Cam16 {
public:
    static Cam16 fromArgb(QRgb argb);
    static Cam16 fromLinearRgb(const colourmath::LinearRgb &rgb);

    // Linear sRGB of the colour with these lightness J, chroma and hue; channels may fall outside 0..100
    // when the colour is not displayable, and are NaN when it does not exist at all.
    static colourmath::LinearRgb linearRgbFromJch(double j, double chroma, double hue);

    // Hue in degrees of a linear sRGB colour; cheaper than a full conversion.
    static double hueOfLinearRgb(const colourmath::LinearRgb &rgb);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    double j() const { return m_j; }

private:
    Cam16(double hue, double chroma, double j)
        : m_hue(hue)
        , m_chroma(chroma)
        , m_j(j)
    {}

    double m_hue = 0.0;
    double m_chroma = 0.0;
    double m_j = 0.0;
};
