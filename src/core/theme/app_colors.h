// The application's shared colour constants, including the translucent white used for hairlines and for
// press and hover feedback.
#pragma once

#include <QRgb>

// The colour's RGB with its alpha set to percent of full opacity, rounded to the nearest step, halves up.
constexpr QRgb withOpacity(QRgb colour, double percent)
{
    // Multiplying before dividing keeps exact halves such as 50 % (127.5) exact.
    const double alpha = percent * 255.0 / 100.0 + 0.5;
    const unsigned int step = alpha <= 0.0 ? 0u : alpha >= 255.0 ? 255u : static_cast<unsigned int>(alpha);
    return (colour & 0x00FFFFFFu) | (step << 24);
}

struct AppColors {
    static constexpr QRgb black = 0xFF000000;
    static constexpr QRgb white = 0xFFFFFFFF;

    static constexpr QRgb muted = 0xFF8E8E93;
    static constexpr QRgb hint = 0xFF5A5A5E;
    static constexpr QRgb line = 0x14FFFFFF;
    static constexpr QRgb lineStrong = 0x29FFFFFF;
    static constexpr QRgb success = 0xFF4ADE80;
    static constexpr QRgb warning = 0xFFFBBF24;
    static constexpr QRgb danger = 0xFFF87171;

    // Ripple of a pressed control.
    static constexpr QRgb press = withOpacity(white, 10);
    // Highlight under the pointer.
    static constexpr QRgb hover = withOpacity(white, 6);
};
