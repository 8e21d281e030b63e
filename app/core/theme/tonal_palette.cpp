/*
 * Converts sRGB to L*a*b* and back by way of linear light and XYZ, and mixes a colour from a hue,
 * a chroma and a lightness. Hue and chroma are the angle and length of the (a, b) pair. The tone
 * method turns them back into a and b, and gives up chroma rather than hue or lightness when the
 * colour does not fit sRGB.
 */
#include "core/theme/tonal_palette.h"

#include <algorithm>
#include <cmath>

namespace vorel {

namespace {
constexpr double kPi = 3.14159265358979323846;
// D65 white point.
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

double linearize(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double delinearize(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }
double labF(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; }
// Tests the cube against labF's threshold, so a value goes back through the branch it came from.
double labFInv(double f) { return f * f * f > 216.0 / 24389.0 ? f * f * f : (116.0 * f - 16.0) / (24389.0 / 27.0); }

void toLab(const QColor& color, double* L, double* a, double* b) {
    const double r = linearize(color.redF()), g = linearize(color.greenF()), bl = linearize(color.blueF());
    const double x = 0.4124 * r + 0.3576 * g + 0.1805 * bl;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * bl;
    const double z = 0.0193 * r + 0.1192 * g + 0.9505 * bl;
    const double fx = labF(x / kXn), fy = labF(y / kYn), fz = labF(z / kZn);
    *L = 116.0 * fy - 16.0;
    *a = 500.0 * (fx - fy);
    *b = 200.0 * (fy - fz);
}

// sRGB components of an L*a*b* colour; false when it lies outside sRGB.
bool fromLab(double L, double a, double b, double rgb[3]) {
    const double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
    const double x = kXn * labFInv(fx), y = kYn * labFInv(fy), z = kZn * labFInv(fz);
    const double lin[3] = {3.2406 * x - 1.5372 * y - 0.4986 * z, -0.9689 * x + 1.8758 * y + 0.0415 * z,
                           0.0557 * x - 0.2040 * y + 1.0570 * z};
    bool inGamut = true;
    for (int i = 0; i < 3; ++i) {
        // The margin absorbs rounding in the matrices: white's green comes to about 1.00008 and
        // must still count as inside.
        if (lin[i] < -1e-4 || lin[i] > 1.0001) inGamut = false;
        rgb[i] = std::clamp(delinearize(std::clamp(lin[i], 0.0, 1.0)), 0.0, 1.0);
    }
    return inGamut;
}
}  // namespace

void TonalPalette::hueAndChroma(const QColor& color, double* hueDegrees, double* chroma) {
    double L, a, b;
    toLab(color, &L, &a, &b);
    *chroma = std::hypot(a, b);
    // atan2 answers from -180 to 180 degrees, so -90 is stored as 270.
    double h = std::atan2(b, a) * 180.0 / kPi;
    *hueDegrees = h < 0 ? h + 360.0 : h;
}

double TonalPalette::lightnessOf(const QColor& color) {
    double L, a, b;
    toLab(color, &L, &a, &b);
    return L;
}

QColor TonalPalette::tone(double lightness) const {
    const double L = std::clamp(lightness, 0.0, 100.0);
    const double h = m_hue * kPi / 180.0;
    double rgb[3];
    // The largest chroma up to the palette's that sRGB can show at this lightness.
    double lo = 0.0, hi = m_chroma;
    if (!fromLab(L, hi * std::cos(h), hi * std::sin(h), rgb)) {
        // 24 halvings narrow a range of 48 to about 0.000003.
        for (int i = 0; i < 24; ++i) {
            const double mid = (lo + hi) / 2;
            if (fromLab(L, mid * std::cos(h), mid * std::sin(h), rgb))
                lo = mid;
            else
                hi = mid;
        }
        // The last probe may have failed and left clamped components in rgb, so the colour is
        // worked out again at the highest chroma that fitted, or as grey if none did.
        fromLab(L, lo * std::cos(h), lo * std::sin(h), rgb);
    }
    return QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]));
}

}  // namespace vorel
