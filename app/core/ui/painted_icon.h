#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QAbstractButton;
class QLabel;
class QWidget;

namespace vorel {

// The application's one set of line icons, drawn from vector paths: they never depend on a font
// having a glyph or a platform theme having a picture. An invalid colour draws in the theme's
// on-surface-variant colour. A screen that needs an icon the set lacks adds it here.
enum class PaintedIcon {
    plus,
    search,
    more,
    close,
    back,
    chevronRight,
    selectAll,
    deselectAll,
    copy,
    restore,
    fileUpload,
    qrScanner,
    info,
    trash,
    edit,
    lockOpen,
    checkCircle,
    checklist,
    clearAll,
    link,
    description,
    expandMore,
    expandLess,
    fileDownload,
    image,
    brokenImage,
    magicWand,
    sparkle,
    // The floating panel, its pages and the settings pages.
    home,
    openInFull,
    list,
    fontDownload,
    heart,
    // The creator shortcuts, one per shortcut id.
    chatBubble,
    mask,
    book,
    puzzle,
    notes,
    plug,
    bookmarkBook,
    wrench,
    flask,
    cloud,
    apps,
    settings,
    share,
    article,
    warning,
    star,
    check,
    openInNew,
    heartFilled,
    comment,
    chevronLeft,
    // Lists, tabs and the web.
    refresh,
    history,
    compass,
    person,
    stop,
    arrowUp,
    arrowDown,
    video,
    globe,
    // Secret fields: show, hide, and a closed lock.
    visibility,
    visibilityOff,
    lock,
    // The browser.
    forward,
    bookmark,
    dragHandle,
    searchOff,
    keyboardReturn,
    // Controls of forms, lists and the input box.
    starOutline,
    send,
    radioOn,
    radioOff,
    volume,
    key,
    minus,
    undo,
    cloudDone,
    // Lists of choices and switches: an empty round mark, and a switch drawn on and off.
    circle,
    toggleOn,
    toggleOff,
    // A floppy disk: saving a form.
    save,
    // The voice call: answer, hang up, and the microphone.
    call,
    callEnd,
    microphone,
    // The chat page's actions.
    stopCircle,
    bug,
    volumeOff,
    feedback,
    // The group chat: mention a role.
    atSign,
    // The window's own controls on the drag strip.
    windowMinimize,
    windowMaximize,
    windowRestore,
};

[[nodiscard]] VOREL_EXPORT QIcon paintedIcon(PaintedIcon kind, QColor color = {});
// One picture of the icon, `size` logical pixels square, sharp at the device pixel ratio given.
[[nodiscard]] VOREL_EXPORT QPixmap paintedIconPixmap(PaintedIcon kind, int size, QColor color = {},
                                                     qreal devicePixelRatio = 1.0);
// Gives a button the icon at `size` logical pixels, in place of any text it showed.
VOREL_EXPORT void setPaintedIcon(QAbstractButton* button, PaintedIcon kind, int size = 24, QColor color = {});
// The icon as an inline HTML image (a PNG data address), for rich texts of labels and documents.
[[nodiscard]] VOREL_EXPORT QString paintedIconHtml(PaintedIcon kind, int size, QColor color = {});
// The open (down) or closed (right) chevron of a section header or a drop-down, in place of the
// style's drawn arrows.
VOREL_EXPORT void setDisclosureIcon(QAbstractButton* button, bool open, QColor color = {});
// A label that shows only the icon, `size` logical pixels square.
[[nodiscard]] VOREL_EXPORT QLabel* paintedIconLabel(PaintedIcon kind, int size, QWidget* parent, QColor color = {});

}  // namespace vorel
