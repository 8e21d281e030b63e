#pragma once

#include "platform/screen_info.h"

namespace vorel {

// Displays from QGuiApplication's screens, the pointer from QCursor.
class QtScreenInfo : public ScreenInfo {
public:
    QList<QRect> displays() const override;
    QRect availableGeometryAt(QPoint point) const override;
    QPoint cursorPosition() const override;
};

}  // namespace vorel
