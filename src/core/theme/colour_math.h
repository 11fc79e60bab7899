// sRGB, CIE XYZ and L* conversions shared by the CAM16 model and the HCT solver.
#pragma once

#include <QRgb>
#include <array>

namespace colourmath {

// Linear-light sRGB with each channel in 0..100 (so that Y of white is 100).
using LinearRgb = std::array<double, 3>;
using Xyz = std::array<double, 3>;
using Vector3 = std::array<double, 3>;
using Matrix3 = std::array<Vector3, 3>;

Vector3 multiplied(const Matrix3 &m, const Vector3 &v);
Matrix3 inverted(const Matrix3 &m);

// Luminance weights of the linear sRGB channels: the Y row of the sRGB to XYZ matrix.
inline constexpr std::array<double, 3> kLuminance{0.2126, 0.7152, 0.0722};

double linearised(int channel);
// Back to an 8-bit channel, rounded half up and clamped to 0..255.
int delinearised(double linear);

LinearRgb linearRgbFromArgb(QRgb argb);
QRgb argbFromLinearRgb(const LinearRgb &rgb);

Xyz xyzFromLinearRgb(const LinearRgb &rgb);
LinearRgb linearRgbFromXyz(const Xyz &xyz);

double yFromLstar(double lstar);
double lstarFromY(double y);
// The opaque grey whose L* is the given tone.
QRgb argbFromLstar(double lstar);

// Degrees folded into [0, 360).
double sanitisedDegrees(double degrees);

} // namespace colourmath
