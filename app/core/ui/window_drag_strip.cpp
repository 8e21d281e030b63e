#include "core/ui/window_drag_strip.h"

#include "platform/plugin_registry.h"
#include "platform/window_manager.h"

#include <QMouseEvent>

namespace vorel {

WindowDragStrip::WindowDragStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dragStrip"));
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(kHeight);
}

void WindowDragStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    auto* wm = plugin<WindowManager>();
    // The desktop moves the window itself when it can; otherwise follow the pointer here.
    if (wm && wm->startDragMove()) return;
    m_lastGlobal = event->globalPosition().toPoint();
}

void WindowDragStrip::mouseMoveEvent(QMouseEvent* event) {
    if (!m_lastGlobal) return;
    const QPoint now = event->globalPosition().toPoint();
    if (auto* wm = plugin<WindowManager>()) wm->moveBy(now - *m_lastGlobal);
    m_lastGlobal = now;
}

void WindowDragStrip::mouseReleaseEvent(QMouseEvent*) { m_lastGlobal.reset(); }

}  // namespace vorel
