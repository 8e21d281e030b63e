#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace vorel {

// Outline icons drawn with the painter, for the few pictograms a screen needs and no font can be
// trusted to carry (a QR scanner, an upload arrow). Drawn at the device pixel ratio asked for, so
// they stay sharp at any size.
class VOREL_EXPORT LineIcons {
public:
    enum class Kind { Add, FileUpload, QrScanner, Info };

    [[nodiscard]] static QPixmap pixmap(Kind kind, int size, const QColor& color, qreal devicePixelRatio = 1.0);
    [[nodiscard]] static QIcon icon(Kind kind, const QColor& color);

    LineIcons() = delete;
};

}  // namespace vorel
