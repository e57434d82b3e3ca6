/*
 * Converts between sRGB and CIE Lab, and finds the sRGB colour for a given hue, chroma and tone.
 * One direction undoes the gamma, goes to XYZ and then to Lab, from which hue, chroma and tone are
 * read. The other runs the same steps backwards and reports whether the result fits sRGB. When it
 * does not, tone() searches for the largest chroma that does.
 */
#include "extension/tonal_palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

// The D65 reference white on a scale where Y is 100. Both directions must use the same white, or a
// colour would not survive the round trip.
constexpr double whiteX = 95.047, whiteY = 100.0, whiteZ = 108.883;

double toLinear(double c)
{
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double fromLinear(double c)
{
    const double v = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return v * 255.0;
}

double labF(double t)
{
    // The cube root gives way to a straight line near black. Both branches meet at t = e with the
    // value 6/29, so labFInv can pick its branch by comparing the cube of f with the same e.
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
}

double labFInv(double f)
{
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    const double f3 = f * f * f;
    return f3 > e ? f3 : (116.0 * f - 16.0) / k;
}

std::array<double, 3> lab(const QColor &color)
{
    const double r = toLinear(color.red()), g = toLinear(color.green()), b = toLinear(color.blue());
    const double x = (0.41233895 * r + 0.35762064 * g + 0.18051042 * b) * 100.0;
    const double y = (0.2126 * r + 0.7152 * g + 0.0722 * b) * 100.0;
    const double z = (0.01932141 * r + 0.11916382 * g + 0.95034478 * b) * 100.0;
    const double fx = labF(x / whiteX), fy = labF(y / whiteY), fz = labF(z / whiteZ);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Linear sRGB of an LCh colour; false when it lies outside the gamut.
bool linearRgb(double l, double c, double hueDeg, std::array<double, 3> &out)
{
    // Turns the polar hue and chroma into the a and b axes; chroma 0 makes both zero, which is a
    // grey.
    const double h = hueDeg * std::numbers::pi / 180.0;
    const double a = c * std::cos(h), bb = c * std::sin(h);
    const double fy = (l + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - bb / 200.0;
    const double x = labFInv(fx) * whiteX / 100.0, y = labFInv(fy) * whiteY / 100.0, z = labFInv(fz) * whiteZ / 100.0;
    out = {3.2413774792 * x - 1.5376652402 * y - 0.4988535953 * z,
           -0.9691452513 * x + 1.8758853451 * y + 0.0415121093 * z,
           0.0556434309 * x - 0.2040071353 * y + 1.0572251624 * z};
    // Leaves room for rounding, so that a channel of 1.00000003 still counts as inside the gamut.
    constexpr double eps = 1e-7;
    return std::all_of(out.begin(), out.end(), [](double v) { return v >= -eps && v <= 1.0 + eps; });
}

QColor toColor(const std::array<double, 3> &linear)
{
    // The inner clamp removes the small overshoot that linearRgb lets through before the gamma is
    // applied.
    auto channel = [](double v) { return std::clamp(int(std::lround(fromLinear(std::clamp(v, 0.0, 1.0)))), 0, 255); };
    return QColor(channel(linear[0]), channel(linear[1]), channel(linear[2]));
}

} // namespace

TonalPalette TonalPalette::fromColor(const QColor &color, double chroma)
{
    return TonalPalette(hueOf(color), chroma);
}

QColor TonalPalette::tone(double t) const
{
    const double l = std::clamp(t, 0.0, 100.0);
    // The two ends are pure black and white whatever the hue and chroma, so the search below is
    // not needed for them.
    if (l <= 0.0)
        return QColor(0, 0, 0);
    if (l >= 100.0)
        return QColor(255, 255, 255);
    std::array<double, 3> rgb{};
    if (linearRgb(l, _chroma, _hue, rgb))
        return toColor(rgb);
    // Bisects the chroma: low is the largest value known to fit, high the smallest known not to.
    // For chroma 84 the first try is 42, and 40 halvings leave a gap far below one colour step.
    double low = 0.0, high = _chroma;
    std::array<double, 3> best{};
    // Starts from the grey of this tone, so best holds a colour even if no tried chroma fits.
    linearRgb(l, 0.0, _hue, best);
    for (int i = 0; i < 40; ++i) {
        const double mid = (low + high) / 2.0;
        if (linearRgb(l, mid, _hue, rgb)) {
            low = mid;
            best = rgb;
        } else {
            high = mid;
        }
    }
    return toColor(best);
}

double TonalPalette::hueOf(const QColor &color)
{
    const auto v = lab(color);
    double h = std::atan2(v[2], v[1]) * 180.0 / std::numbers::pi;
    // atan2 answers from -180 to 180 degrees; a negative angle such as -30 becomes 330.
    return h < 0 ? h + 360.0 : h;
}

double TonalPalette::chromaOf(const QColor &color)
{
    const auto v = lab(color);
    return std::hypot(v[1], v[2]);
}

double TonalPalette::toneOf(const QColor &color)
{
    return lab(color)[0];
}
