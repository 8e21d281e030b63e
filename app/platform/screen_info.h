#pragma once

#include "platform/plugin.h"

#include <QList>
#include <QPoint>
#include <QRect>

namespace vorel {

// The displays and the pointer.
class ScreenInfo : public Plugin {
public:
    static constexpr const char* kPluginKey = "screen information";

    // Each display's full geometry in desktop coordinates; the primary display first.
    [[nodiscard]] virtual QList<QRect> displays() const = 0;
    // The part of the display holding `point` that windows may use (primary display when none does).
    [[nodiscard]] virtual QRect availableGeometryAt(QPoint point) const = 0;
    [[nodiscard]] virtual QPoint cursorPosition() const = 0;
};

}  // namespace vorel
