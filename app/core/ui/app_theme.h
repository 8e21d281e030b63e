#pragma once

#include "core/theme/color_scheme.h"
#include "platform/vorel_export.h"

#include <QColor>
#include <QString>

class QPalette;

namespace vorel {

// The one place where the application's look is decided: the dark scheme from the theme colour,
// the palette and the style sheet every widget gets. Widgets name their role with an object name
// or a "role" property instead of carrying style sheets of their own.
class VOREL_EXPORT AppTheme {
public:
    static constexpr quint32 kDefaultSeed = 0xFFD4AF37;

    // Regenerates the scheme from `seed` and applies palette and style sheet to the application.
    static void apply(const QColor& seed);

    // The scheme last applied (the default seed's before the first `apply`).
    [[nodiscard]] static const ColorScheme& scheme();
    [[nodiscard]] static QColor seed();

    [[nodiscard]] static QPalette palette(const ColorScheme& scheme);
    [[nodiscard]] static QString styleSheet(const ColorScheme& scheme);

    // A colour as a CSS value with its alpha ("rgba(r,g,b,a)"), for rich-text and style sheets.
    [[nodiscard]] static QString cssRgba(const QColor& color);
    // The colour with its opacity set to `alpha` (clamped to 0…1).
    [[nodiscard]] static QColor withAlpha(QColor color, double alpha);
};

}  // namespace vorel
