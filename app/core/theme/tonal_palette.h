#pragma once

#include "platform/vorel_export.h"

#include <QColor>

namespace vorel {

// Colours of one hue and chroma at any tone (perceived lightness, 0 black to 100 white), computed
// in CIE L*C*h (L* is the tone). Chroma is reduced where sRGB cannot show the colour.
class VOREL_EXPORT TonalPalette {
public:
    TonalPalette(double hueDegrees, double chroma) : m_hue(hueDegrees), m_chroma(chroma) {}

    [[nodiscard]] QColor tone(double lightness) const;
    [[nodiscard]] double hue() const { return m_hue; }
    [[nodiscard]] double chroma() const { return m_chroma; }

    // Hue (degrees) and chroma of a colour.
    static void hueAndChroma(const QColor& color, double* hueDegrees, double* chroma);
    // L* of a colour.
    [[nodiscard]] static double lightnessOf(const QColor& color);

private:
    double m_hue;
    double m_chroma;
};

}  // namespace vorel
