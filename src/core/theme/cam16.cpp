/*
 * Converts linear sRGB to CAM16 hue, chroma and lightness, and back. Going forward, a colour
 * passes through cone responses, white adaptation and a compressive curve; opponent differences of
 * the results give hue and chroma, a weighted sum gives lightness. linearRgbFromJch() undoes these
 * steps in reverse order. Both directions read the same ViewingConditions, so a change to its
 * constants affects them together.
 */
#include "core/theme/cam16.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

using namespace colourmath;

namespace {

// CAT16: XYZ to the sharpened cone space.
constexpr Matrix3 kM16{{
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
}};

// Scaled so that Y of white is 100.
constexpr Vector3 kWhite{95.047, 100.0, 108.883};

struct ViewingConditions {
    double n = 0.0;
    double aw = 0.0;
    double nbb = 0.0;
    double ncb = 0.0;
    double c = 0.0;
    double nc = 0.0;
    double fl = 0.0;
    double z = 0.0;
    Vector3 rgbD{};

    ViewingConditions()
    {
        const double backgroundY = yFromLstar(50.0);
        const double adaptingLuminance = (200.0 / std::numbers::pi) * backgroundY / 100.0;
        // Average surround.
        const double f = 1.0;
        c = 0.69;
        nc = f;
        const double degree =
            std::clamp(f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0)), 0.0, 1.0);
        const Vector3 rgbW = multiplied(kM16, kWhite);
        // At degree 1 the gain would bring the white's cone response to exactly 100; a lower
        // degree blends in a gain of 1 and leaves part of the white's tint.
        for (int i = 0; i < 3; ++i)
            rgbD[i] = degree * (100.0 / rgbW[i]) + 1.0 - degree;

        const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
        const double k4 = k * k * k * k;
        const double k4F = 1.0 - k4;
        fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);

        n = backgroundY / kWhite[1];
        z = 1.48 + std::sqrt(n);
        nbb = 0.725 / std::pow(n, 0.2);
        ncb = nbb;

        // adapted() reads fl, and aw needs nbb, so both must be set before this point.
        Vector3 whiteResponse{};
        for (int i = 0; i < 3; ++i)
            whiteResponse[i] = adapted(rgbD[i] * rgbW[i]);
        aw = (2.0 * whiteResponse[0] + whiteResponse[1] + 0.05 * whiteResponse[2]) * nbb;
    }

    // Post-adaptation cone response, signed.
    double adapted(double component) const
    {
        // The curve works on the magnitude and the sign is put back afterwards, because a
        // fractional power of a negative number is NaN.
        const double factor = std::pow(fl * std::abs(component) / 100.0, 0.42);
        return std::copysign(400.0 * factor / (factor + 27.13), component);
    }

    // Inverse of adapted(); NaN beyond the response's asymptote.
    double unadapted(double response) const
    {
        const double magnitude = std::abs(response);
        if (magnitude >= 400.0)
            return std::numeric_limits<double>::quiet_NaN();
        // Solves the forward curve for its power term: a response of 200 gives 27.13, and 400 *
        // 27.13 / (27.13 + 27.13) is 200 again.
        const double base = 27.13 * magnitude / (400.0 - magnitude);
        return std::copysign(100.0 / fl * std::pow(base, 1.0 / 0.42), response);
    }

    // Red-green and yellow-blue opponent components of the adapted cone responses.
    std::array<double, 2> opponents(const Vector3 &responses) const
    {
        return {(11.0 * responses[0] - 12.0 * responses[1] + responses[2]) / 11.0,
                (responses[0] + responses[1] - 2.0 * responses[2]) / 9.0};
    }

    Vector3 responsesOf(const LinearRgb &rgb) const
    {
        const Vector3 cones = multiplied(kM16, xyzFromLinearRgb(rgb));
        Vector3 responses{};
        for (int i = 0; i < 3; ++i)
            responses[i] = adapted(cones[i] * rgbD[i]);
        return responses;
    }

    // Hue-dependent weight for chroma, between 0.7 and 1.2.
    double eccentricity(double hueDegrees) const
    {
        return 0.25 * (std::cos(hueDegrees * std::numbers::pi / 180.0 + 2.0) + 3.8);
    }
};

const ViewingConditions &viewingConditions()
{
    static const ViewingConditions conditions;
    return conditions;
}

// Takes b before a, as atan2 does.
double degreesOf(double b, double a)
{
    return sanitisedDegrees(std::atan2(b, a) * 180.0 / std::numbers::pi);
}

} // namespace

Cam16 Cam16::fromArgb(QRgb argb)
{
    return fromLinearRgb(linearRgbFromArgb(argb));
}

Cam16 Cam16::fromLinearRgb(const LinearRgb &rgb)
{
    const ViewingConditions &vc = viewingConditions();
    const Vector3 r = vc.responsesOf(rgb);
    const auto [a, b] = vc.opponents(r);
    const double u = (20.0 * r[0] + 20.0 * r[1] + 21.0 * r[2]) / 20.0;
    const double p2 = (40.0 * r[0] + 20.0 * r[1] + r[2]) / 20.0;

    const double hue = degreesOf(b, a);
    const double achromatic = p2 * vc.nbb;
    // White has an achromatic response equal to aw, so its J is 100; black has 0.
    const double j = 100.0 * std::pow(achromatic / vc.aw, vc.c * vc.z);

    const double p1 = 50000.0 / 13.0 * vc.eccentricity(hue) * vc.nc * vc.ncb;
    // The 0.305 keeps the divisor above zero for black, where u and the opponents are all 0.
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    return Cam16(hue, alpha * std::sqrt(j / 100.0), j);
}

double Cam16::hueOfLinearRgb(const LinearRgb &rgb)
{
    const ViewingConditions &vc = viewingConditions();
    const auto [a, b] = vc.opponents(vc.responsesOf(rgb));
    return degreesOf(b, a);
}

LinearRgb Cam16::linearRgbFromJch(double j, double chroma, double hue)
{
    const ViewingConditions &vc = viewingConditions();
    // Black would divide by zero here; with alpha 0, t and gamma become 0 too and the result is a
    // grey.
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
    const double hueRadians = hue * std::numbers::pi / 180.0;

    const double achromatic = vc.aw * std::pow(j / 100.0, 1.0 / (vc.c * vc.z));
    const double p1 = vc.eccentricity(hue) * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double p2 = achromatic / vc.nbb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    // With a = gamma * cos and b = gamma * sin, u equals p2 - (11a + 108b) / 23. Putting that into
    // the forward formula for t and solving for gamma gives this expression.
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;

    // Inverts the three linear sums for p2, a and b. For a grey all three responses are 460 * p2 /
    // 1403.
    const Vector3 responses{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
                            (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                            (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
    Vector3 cones{};
    for (int i = 0; i < 3; ++i)
        cones[i] = vc.unadapted(responses[i]) / vc.rgbD[i];
    // Derived from kM16 once, so the two matrices cannot drift apart.
    static const Matrix3 m16Inverse = inverted(kM16);
    return linearRgbFromXyz(multiplied(m16Inverse, cones));
}
