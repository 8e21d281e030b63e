#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <array>

namespace vorel {

// The process-wide stream of theme colours; the root view rebuilds its look on every colour.
class VOREL_EXPORT ThemeColorStream : public QObject {
    Q_OBJECT
public:
    static ThemeColorStream& instance();
Q_SIGNALS:
    void themeColorChanged(const QColor& color);

private:
    ThemeColorStream() = default;
};

// The default and preset theme colours and the broadcast of a newly chosen one. The chosen colour
// and the history of custom colours are preferences (PreferenceValueStore).
class VOREL_EXPORT ThemeService {
public:
    static constexpr quint32 kDefaultColor = 0xFFD4AF37;
    static const std::array<quint32, 6> presetColors;

    ThemeService() = delete;

    static void notifyThemeColorChanged(const QColor& color);
    [[nodiscard]] static ThemeColorStream& themeColorStream() { return ThemeColorStream::instance(); }
};

}  // namespace vorel
