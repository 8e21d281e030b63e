/*
 * Filters the mouse buttons of the whole application to drop a press that follows a closing one
 * too soon. An ordinary press leaves its time stamp, and `didPop` keeps that stamp as the closing
 * press. The next press in the guarded window is measured against it, and once one is swallowed,
 * the events up to its release go too.
 */
#include "shell/double_click_tail.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

namespace vorel {

DoubleClickTail::DoubleClickTail(QWidget* root) : m_root(root) { qApp->installEventFilter(this); }

DoubleClickTail::~DoubleClickTail() { qApp->removeEventFilter(this); }

void DoubleClickTail::didPop(const Route&, const Route*) { m_closedBy = m_lastPress; }

bool DoubleClickTail::inGuardedWindow(QObject* watched) const {
    if (!m_root) return false;
    QWidget* window = m_root->window();
    if (auto* widget = qobject_cast<QWidget*>(watched)) return widget->window() == window;
    if (auto* handle = qobject_cast<QWindow*>(watched)) return handle == window->windowHandle();
    return false;
}

bool DoubleClickTail::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease)
        return false;
    // One press passes here on its way to the window and again to each widget it reaches: every
    // step comes to the same answer.
    const auto stamp = qint64(static_cast<QMouseEvent*>(event)->timestamp());
    if (type == QEvent::MouseButtonRelease) {
        if (!m_swallowing || !inGuardedWindow(watched)) return false;
        m_swallowing = false;
        return true;
    }
    if (m_swallowing && inGuardedWindow(watched)) return true;
    if (m_closedBy && inGuardedWindow(watched)) {
        const qint64 since = stamp - *m_closedBy;
        // With an interval of 400 ms, a closing press at 1000 and a next one at 1250 differ by
        // 250, so the second is swallowed. A difference of 0 is the closing press itself, reaching
        // a further widget.
        if (since > 0 && since < QApplication::doubleClickInterval()) {
            m_closedBy.reset();
            m_swallowing = true;
            return true;
        }
    }
    m_lastPress = stamp;
    return false;
}

}  // namespace vorel
