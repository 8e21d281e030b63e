#pragma once

#include "platform/vorel_export.h"

#include <functional>

class QAbstractButton;
class QDialog;
class QLabel;
class QLayout;
class QMenu;
class QPoint;
class QScrollArea;
class QString;
class QWidget;

namespace vorel {

// Empties `layout`: its widgets are hidden at once and deleted once control returns to the event
// loop (one of them may be running the handler that asked for it).
VOREL_EXPORT void clearLayout(QLayout* layout);

// A centred, wrapping label at `pixelSize`, bold or not.
[[nodiscard]] VOREL_EXPORT QLabel* centredText(const QString& text, int pixelSize, bool bold, const char* name,
                                               QWidget* parent);

// A thin indeterminate progress bar (object name "busyIndicator") centred in an area of its own:
// what a page shows while its content loads.
[[nodiscard]] VOREL_EXPORT QWidget* busyIndicatorArea(QWidget* parent);

// A label in the bold form of its font: the heading of a field or a section.
[[nodiscard]] VOREL_EXPORT QLabel* boldLabel(const QString& text, QWidget* parent);

// The part of `window` a dialog over it may cover: all of it but the strip with the window's own
// controls at its top, which stays in sight and in reach above every dialog (an editor that fills
// the window puts no button of its own where the window's close button is).
[[nodiscard]] VOREL_EXPORT QRect dialogArea(const QWidget* window);

// Sizes a dialog window to fit `over`'s window (never larger than its dialog area) and centres it
// there, kept inside the screen: a dialog taller or wider than a small main window would otherwise
// stick out above and beside it.
VOREL_EXPORT void placeDialogOver(QDialog* dialog, QWidget* over);

// Shows `menu` as near `globalPos` as it fits inside `over`'s window: moved left and up so that
// it ends at the window's right and bottom edges (a menu opened from a button at the right edge
// would otherwise hang past the window, on a phone-sized window or a small desktop one). A menu
// larger than the window keeps its top-left corner inside it.
VOREL_EXPORT void popupInsideWindow(QMenu* menu, QPoint globalPos, const QWidget* over);

// Shows `text` on `button` cut with an ellipsis where it is wider than `maxTextWidth` (the whole
// text then in the tooltip): a chip or button named after a long record stays inside a narrow window.
VOREL_EXPORT void setElidedButtonText(QAbstractButton* button, const QString& text, int maxTextWidth);

// Content of `scroll` that fits its width instead of scrolling sideways: the horizontal scroll bar
// is off and `fit` runs with the viewport's width now and whenever it changes (to size bubbles and
// wrapping text to it).
VOREL_EXPORT void fitToViewportWidth(QScrollArea* scroll, std::function<void(int width)> fit);

}  // namespace vorel
