/*
 * Runs the stored callback on a left-button release inside the frame, then hands the event to
 * QFrame; an empty callback does nothing.
 */
#include "core/ui/tap_area.h"

#include <QMouseEvent>

namespace vorel {

TapArea::TapArea(std::function<void()> onTap, QWidget* parent) : QFrame(parent), m_onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
}

void TapArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
    QFrame::mouseReleaseEvent(event);
}

}  // namespace vorel
