/*
 * Answers questions about displays and the pointer from Qt's current state, keeping nothing
 * itself.
 */
#include "plugins/qt_screen_info.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace vorel {

// The primary display comes first; the others follow in Qt's order.
QList<QRect> QtScreenInfo::displays() const {
    QList<QRect> out;
    if (QScreen* primary = QGuiApplication::primaryScreen()) out << primary->geometry();
    for (QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen()) out << s->geometry();
    return out;
}

QRect QtScreenInfo::availableGeometryAt(QPoint point) const {
    QScreen* screen = QGuiApplication::screenAt(point);
    // A point in a gap between displays belongs to no screen, so the primary one answers.
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QPoint QtScreenInfo::cursorPosition() const { return QCursor::pos(); }

}  // namespace vorel
