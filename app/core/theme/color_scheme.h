#pragma once

#include "platform/vorel_export.h"

#include <QColor>

namespace vorel {

// The application's colour roles, generated from one seed colour as a dark tonal scheme: a primary
// palette of the seed's hue, calmer secondary and neutral palettes of the same hue, a tertiary
// palette turned 60 degrees, and a fixed red error palette; each role takes a fixed tone.
struct VOREL_EXPORT ColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
    QColor outline, outlineVariant, inverseSurface, onInverseSurface, inversePrimary, shadow, scrim;

    [[nodiscard]] static ColorScheme darkFromSeed(const QColor& seed);
};

}  // namespace vorel
