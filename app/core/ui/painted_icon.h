#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QIcon>

namespace vorel {

// Small line icons drawn from vector paths, for the actions the style's standard pixmaps have no
// picture of. They never depend on a font having a glyph. An invalid colour draws in the theme's
// on-surface-variant colour.
enum class PaintedIcon { plus, search, more, close, back, chevronRight, selectAll, deselectAll, copy, restore };

[[nodiscard]] VOREL_EXPORT QIcon paintedIcon(PaintedIcon kind, QColor color = {});

}  // namespace vorel
