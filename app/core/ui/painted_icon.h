#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>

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
    // The group chat: send, mention a role, read aloud.
    send,
    atSign,
    voice,
};

[[nodiscard]] VOREL_EXPORT QIcon paintedIcon(PaintedIcon kind, QColor color = {});
// One picture of the icon, `size` logical pixels square, sharp at the device pixel ratio given.
[[nodiscard]] VOREL_EXPORT QPixmap paintedIconPixmap(PaintedIcon kind, int size, QColor color = {},
                                                     qreal devicePixelRatio = 1.0);

}  // namespace vorel
