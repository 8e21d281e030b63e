/*
 * Derives a dark set of interface colours from one seed, of which only the hue and, for the
 * primary palette, the chroma count. Six palettes are built first, then each role takes a fixed
 * tone from one of them, apart from shadow and scrim, which are plain black.
 */
#include "core/theme/color_scheme.h"

#include "core/theme/tonal_palette.h"

#include <algorithm>
#include <cmath>

namespace vorel {

ColorScheme ColorScheme::darkFromSeed(const QColor& seed) {
    double hue = 0, chroma = 0;
    TonalPalette::hueAndChroma(seed, &hue, &chroma);
    // The floor of 48 keeps the accent coloured for a dull seed: black measures chroma 0 and hue
    // 0, yet still gets a palette of chroma 48.
    const TonalPalette p(hue, std::max(chroma, 48.0));
    const TonalPalette s(hue, 16.0);
    // fmod wraps the turned hue back into the circle, so 330 becomes 30.
    const TonalPalette t(std::fmod(hue + 60.0, 360.0), 24.0);
    const TonalPalette n(hue, 4.0);
    const TonalPalette nv(hue, 8.0);
    const TonalPalette e(25.0, 84.0);

    ColorScheme c;
    c.primary = p.tone(80);
    c.onPrimary = p.tone(20);
    c.primaryContainer = p.tone(30);
    c.onPrimaryContainer = p.tone(90);
    c.secondary = s.tone(80);
    c.onSecondary = s.tone(20);
    c.secondaryContainer = s.tone(30);
    c.onSecondaryContainer = s.tone(90);
    c.tertiary = t.tone(80);
    c.onTertiary = t.tone(20);
    c.tertiaryContainer = t.tone(30);
    c.onTertiaryContainer = t.tone(90);
    c.error = e.tone(80);
    c.onError = e.tone(20);
    c.errorContainer = e.tone(30);
    c.onErrorContainer = e.tone(90);
    c.surface = n.tone(6);
    c.onSurface = n.tone(90);
    c.surfaceVariant = nv.tone(30);
    c.onSurfaceVariant = nv.tone(80);
    c.surfaceContainerLowest = n.tone(4);
    c.surfaceContainerLow = n.tone(10);
    c.surfaceContainer = n.tone(12);
    c.surfaceContainerHigh = n.tone(17);
    c.surfaceContainerHighest = n.tone(22);
    c.outline = nv.tone(60);
    c.outlineVariant = nv.tone(30);
    c.inverseSurface = n.tone(90);
    c.onInverseSurface = n.tone(20);
    c.inversePrimary = p.tone(40);
    c.shadow = Qt::black;
    c.scrim = Qt::black;
    return c;
}

}  // namespace vorel
