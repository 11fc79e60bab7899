#include "core/theme/hct.h"

#include "core/theme/cam16.h"
#include "core/theme/colour_math.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

using namespace colourmath;

namespace {

bool isFiniteRgb(const LinearRgb &rgb)
{
    return std::all_of(rgb.begin(), rgb.end(), [](double c) { return std::isfinite(c); });
}

double luminance(const LinearRgb &rgb)
{
    return kLuminance[0] * rgb[0] + kLuminance[1] * rgb[1] + kLuminance[2] * rgb[2];
}

// The colour of this hue and chroma at luminance y, when it is displayable. J is found by Newton's
// method taking Y as proportional to J squared, and the search stops once Y is within 0.002 or after
// five steps: the reference colours were made with exactly this tolerance, and a closer solve rounds a
// few of them to a neighbouring 8-bit value.
std::optional<LinearRgb> displayableColour(double hue, double chroma, double y)
{
    double j = std::sqrt(y) * 11.0;
    for (int round = 0; round < 5; ++round) {
        const LinearRgb rgb = Cam16::linearRgbFromJch(j, chroma, hue);
        // A negative or missing channel means the colour is out of gamut at this J.
        if (!isFiniteRgb(rgb) || std::any_of(rgb.begin(), rgb.end(), [](double c) { return c < 0.0; }))
            return std::nullopt;
        const double found = luminance(rgb);
        if (found <= 0.0)
            return std::nullopt;
        if (round == 4 || std::abs(found - y) < 0.002) {
            // A hair above full intensity still rounds to 255.
            if (std::any_of(rgb.begin(), rgb.end(), [](double c) { return c > 100.01; }))
                return std::nullopt;
            return rgb;
        }
        j -= (found - y) * j / (2.0 * found);
    }
    return std::nullopt;
}

// Where the plane of constant luminance y cuts the edges of the sRGB cube: the corners of the
// displayable slice at that tone.
std::vector<LinearRgb> sliceCorners(double y)
{
    std::vector<LinearRgb> corners;
    for (int free = 0; free < 3; ++free) {
        const int first = (free + 1) % 3;
        const int second = (free + 2) % 3;
        for (double a : {0.0, 100.0}) {
            for (double b : {0.0, 100.0}) {
                const double rest = y - kLuminance[first] * a - kLuminance[second] * b;
                const double value = rest / kLuminance[free];
                if (value < 0.0 || value > 100.0)
                    continue;
                LinearRgb corner{};
                corner[free] = value;
                corner[first] = a;
                corner[second] = b;
                corners.push_back(corner);
            }
        }
    }
    return corners;
}

LinearRgb between(const LinearRgb &from, const LinearRgb &to, double t)
{
    return {from[0] + (to[0] - from[0]) * t, from[1] + (to[1] - from[1]) * t,
            from[2] + (to[2] - from[2]) * t};
}

// The most colourful displayable colour of this hue and luminance: the slice's outline is convex and
// its hue turns monotonically around the grey axis, so the answer lies on the outline segment whose
// end hues enclose the target, found there by bisection.
LinearRgb gamutLimit(double hue, double y)
{
    struct Corner {
        LinearRgb rgb;
        double hue;
    };
    std::vector<Corner> corners;
    for (const LinearRgb &rgb : sliceCorners(y))
        corners.push_back({rgb, Cam16::hueOfLinearRgb(rgb)});
    std::sort(corners.begin(), corners.end(), [](const Corner &a, const Corner &b) { return a.hue < b.hue; });

    const Corner *left = &corners.back();
    const Corner *right = &corners.front();
    for (std::size_t i = 0; i + 1 < corners.size(); ++i) {
        if (corners[i].hue <= hue && hue < corners[i + 1].hue) {
            left = &corners[i];
            right = &corners[i + 1];
            break;
        }
    }

    const double span = sanitisedDegrees(right->hue - left->hue);
    const double wanted = sanitisedDegrees(hue - left->hue);
    double low = 0.0;
    double high = 1.0;
    for (int round = 0; round < 64; ++round) {
        const double middle = (low + high) / 2.0;
        double reached =
            sanitisedDegrees(Cam16::hueOfLinearRgb(between(left->rgb, right->rgb, middle)) - left->hue);
        // Rounding may put a point a hair before the start (a full turn) or past the end.
        if (reached > span)
            reached = reached > (span + 360.0) / 2.0 ? 0.0 : span;
        if (reached < wanted)
            low = middle;
        else
            high = middle;
    }
    return between(left->rgb, right->rgb, (low + high) / 2.0);
}

QRgb solve(double hue, double chroma, double tone)
{
    if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999)
        return argbFromLstar(tone);
    hue = sanitisedDegrees(hue);
    const double y = yFromLstar(tone);
    if (const std::optional<LinearRgb> rgb = displayableColour(hue, chroma, y))
        return argbFromLinearRgb(*rgb);
    return argbFromLinearRgb(gamutLimit(hue, y));
}

} // namespace

Hct Hct::from(double hue, double chroma, double tone)
{
    return fromArgb(solve(hue, chroma, tone));
}

Hct Hct::fromArgb(QRgb argb)
{
    const LinearRgb rgb = linearRgbFromArgb(argb);
    const Cam16 cam = Cam16::fromLinearRgb(rgb);
    Hct hct;
    hct.m_hue = cam.hue();
    hct.m_chroma = cam.chroma();
    hct.m_tone = lstarFromY(luminance(rgb));
    hct.m_argb = qRgb(qRed(argb), qGreen(argb), qBlue(argb));
    return hct;
}
