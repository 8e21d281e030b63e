/*
 * Sends a chosen theme colour to the connected receivers through one stream object, created on
 * first use and not destroyed at exit with other statics.
 */
#include "core/theme_service.h"

namespace vorel {

const std::array<quint32, 6> ThemeService::presetColors{0xFFD4AF37, 0xFF6750A4, 0xFF16A34A,
                                                        0xFFE11D48, 0xFF0EA5E9, 0xFFF59E0B};

ThemeColorStream& ThemeColorStream::instance() {
    static ThemeColorStream* stream = new ThemeColorStream();
    return *stream;
}

void ThemeService::notifyThemeColorChanged(const QColor& color) {
    Q_EMIT ThemeColorStream::instance().themeColorChanged(color);
}

}  // namespace vorel
