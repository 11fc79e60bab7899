/*
 * Converts colours between 8-bit sRGB, linear sRGB, XYZ and L*, as functions without state beyond
 * one cached matrix. An ARGB value is linearised channel by channel and then multiplied into XYZ;
 * the way back uses the computed inverse of the same matrix, so the two directions stay
 * consistent. Alpha is ignored on the way in, and the ARGB values built here are opaque.
 */
#include "core/theme/colour_math.h"

#include <algorithm>
#include <cmath>

namespace colourmath {

namespace {

// sRGB primaries with the D65 white (95.047, 100, 108.883); the Y row is the usual luminance weights.
constexpr Matrix3 kSrgbToXyz{{
    {0.41233895, 0.35762064, 0.18051042},
    {kLuminance[0], kLuminance[1], kLuminance[2]},
    {0.01932141, 0.11916382, 0.95034478},
}};

const Matrix3 &xyzToSrgb()
{
    // Computed on the first call and reused; C++ guards the initialisation of a local static
    // against concurrent callers.
    static const Matrix3 inverse = inverted(kSrgbToXyz);
    return inverse;
}

// CIE constants in their exact rational form.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

} // namespace

Vector3 multiplied(const Matrix3 &m, const Vector3 &v)
{
    Vector3 r{};
    for (int i = 0; i < 3; ++i)
        r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

// Adjugate divided by the determinant. The matrix must not be singular, because det is used as a
// divisor without a test.
Matrix3 inverted(const Matrix3 &a)
{
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    Matrix3 r{};
    r[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    r[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    r[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    r[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
    r[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    r[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    r[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    r[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    r[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    return r;
}

double linearised(int channel)
{
    const double normalised = channel / 255.0;
    // Dark channels lie on the straight part of the curve: 10 / 255 = 0.0392 is divided by 12.92,
    // while 11 / 255 = 0.0431 takes the power branch.
    if (normalised <= 0.040449936)
        return normalised / 12.92 * 100.0;
    return std::pow((normalised + 0.055) / 1.055, 2.4) * 100.0;
}

int delinearised(double linear)
{
    const double normalised = linear / 100.0;
    const double encoded =
        normalised <= 0.0031308 ? normalised * 12.92 : 1.055 * std::pow(normalised, 1.0 / 2.4) - 0.055;
    // The clamp absorbs values outside the gamut. Linear 50 encodes to about 0.7354, which is
    // 187.5 of 255 and gives 188; a negative input took the straight branch above and ends at 0.
    return std::clamp(static_cast<int>(std::floor(encoded * 255.0 + 0.5)), 0, 255);
}

LinearRgb linearRgbFromArgb(QRgb argb)
{
    return {linearised(qRed(argb)), linearised(qGreen(argb)), linearised(qBlue(argb))};
}

QRgb argbFromLinearRgb(const LinearRgb &rgb)
{
    return qRgb(delinearised(rgb[0]), delinearised(rgb[1]), delinearised(rgb[2]));
}

Xyz xyzFromLinearRgb(const LinearRgb &rgb)
{
    return multiplied(kSrgbToXyz, rgb);
}

LinearRgb linearRgbFromXyz(const Xyz &xyz)
{
    return multiplied(xyzToSrgb(), xyz);
}

double yFromLstar(double lstar)
{
    const double ft = (lstar + 16.0) / 116.0;
    const double ft3 = ft * ft * ft;
    // The branches meet at L* 8, where ft is 24 / 116 and its cube equals kEpsilon. L* 50 takes
    // the cube and gives Y of about 18.4.
    return 100.0 * (ft3 > kEpsilon ? ft3 : (116.0 * ft - 16.0) / kKappa);
}

double lstarFromY(double y)
{
    const double t = y / 100.0;
    const double f = t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
    return 116.0 * f - 16.0;
}

QRgb argbFromLstar(double lstar)
{
    const int channel = delinearised(yFromLstar(lstar));
    return qRgb(channel, channel, channel);
}

double sanitisedDegrees(double degrees)
{
    // fmod keeps the sign of its input: -390 becomes -30 here and 330 after the shift.
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0.0)
        degrees += 360.0;
    // A tiny negative input lands on 360 after the shift.
    return degrees >= 360.0 ? 0.0 : degrees;
}

} // namespace colourmath
