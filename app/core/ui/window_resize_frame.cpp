/*
 * Lays eight invisible grips over the host's border and turns a drag on one into a resize of the
 * top-level window. A press first offers the resize to the desktop; if that declines, the grip
 * records the pointer and geometry and computes each new geometry from that start. The frame
 * filters the host's events to place, raise and show the grips, and those of the host's top-level
 * to hide them when its state changes. Grips and frame are children of the host and go with it.
 */
#include "core/ui/window_resize_frame.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace vorel {

namespace {

Qt::CursorShape cursorFor(Qt::Edges edges) {
    // Corners are matched by exact pairs first, because the single-edge test below would also
    // match them and give a horizontal cursor.
    if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge)) return Qt::SizeFDiagCursor;
    if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge)) return Qt::SizeBDiagCursor;
    if (edges & (Qt::LeftEdge | Qt::RightEdge)) return Qt::SizeHorCursor;
    return Qt::SizeVerCursor;
}

// The window's geometry after the pointer moved `delta` from where a resize by `edges` began,
// never smaller than the window's minimum size; the opposite edges stay where they were.
QRect resized(QRect start, Qt::Edges edges, QPoint delta, QSize minimum) {
    QRect r = start;
    // A window with no minimum set reports 0, so at least 1 pixel is kept; the rectangle can never
    // collapse or turn inside out.
    const int minW = std::max(minimum.width(), 1), minH = std::max(minimum.height(), 1);
    // QRect's right() is left + width - 1, hence the ones here. Starting at left 100 and width
    // 400, right is 499; with a minimum width of 300 the left edge stops at 499 + 1 - 300 = 200,
    // and a dragged right edge stops at 100 + 300 - 1 = 399.
    if (edges & Qt::LeftEdge) r.setLeft(std::min(start.left() + delta.x(), start.right() + 1 - minW));
    if (edges & Qt::RightEdge) r.setRight(std::max(start.right() + delta.x(), start.left() + minW - 1));
    if (edges & Qt::TopEdge) r.setTop(std::min(start.top() + delta.y(), start.bottom() + 1 - minH));
    if (edges & Qt::BottomEdge) r.setBottom(std::max(start.bottom() + delta.y(), start.top() + minH - 1));
    return r;
}

// One grip: a press starts the desktop's resize, or one the grip follows itself.
class ResizeGrip final : public QWidget {
public:
    ResizeGrip(Qt::Edges edges, QWidget* parent) : QWidget(parent), m_edges(edges) {
        setCursor(cursorFor(edges));
        setAttribute(Qt::WA_NoSystemBackground, true);
        setProperty("edges", int(edges));
    }
    Qt::Edges edges() const { return m_edges; }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        QWidget* top = window();
        // When the desktop accepts, m_start stays empty, so mouseMoveEvent() does not resize the
        // window a second time.
        if (QWindow* handle = top->windowHandle(); handle && handle->startSystemResize(m_edges)) return;
        // Global coordinates are needed because the grip itself moves with the window while it is
        // dragged.
        m_start = event->globalPosition().toPoint();
        m_startGeometry = top->geometry();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!m_start) return;
        QWidget* top = window();
        // Computed from the geometry at the press, not from the last step: movement cut off by the
        // minimum size does not add up, and bringing the pointer back restores the starting size.
        top->setGeometry(resized(m_startGeometry, m_edges, event->globalPosition().toPoint() - *m_start,
                                 top->minimumSize()));
    }
    void mouseReleaseEvent(QMouseEvent*) override { m_start.reset(); }

private:
    Qt::Edges m_edges;
    std::optional<QPoint> m_start;
    QRect m_startGeometry;
};

}  // namespace

WindowResizeFrame::WindowResizeFrame(QWidget* host) : QObject(host), m_host(host) {
    const Qt::Edges all[] = {Qt::LeftEdge,
                             Qt::RightEdge,
                             Qt::TopEdge,
                             Qt::BottomEdge,
                             Qt::TopEdge | Qt::LeftEdge,
                             Qt::TopEdge | Qt::RightEdge,
                             Qt::BottomEdge | Qt::LeftEdge,
                             Qt::BottomEdge | Qt::RightEdge};
    for (Qt::Edges edges : all) {
        auto* grip = new ResizeGrip(edges, host);
        grip->setObjectName(QStringLiteral("resizeGrip"));
        m_grips << grip;
    }
    // Installed after the grips are made, so their own ChildAdded events do not come through the
    // filter; place() raises them instead.
    host->installEventFilter(this);
    place();
    updateShown();
}

QList<QWidget*> WindowResizeFrame::grips() const { return m_grips; }

bool WindowResizeFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_host) {
        switch (event->type()) {
        // The grips are in no layout, so each resize of the host has to place them again.
        case QEvent::Resize:
            place();
            break;
        case QEvent::Show:
        case QEvent::ParentChange:
            // The top-level can change when the host is put into another window, so it is compared
            // again on each show or change of parent.
            if (m_host->window() != m_window) {
                if (m_window) m_window->removeEventFilter(this);
                m_window = m_host->window();
                if (m_window != m_host) m_window->installEventFilter(this);
            }
            updateShown();
            break;
        case QEvent::ChildAdded:
            // A layer added later (the floating ball, a toast) must not cover the grips.
            for (QWidget* grip : m_grips) grip->raise();
            break;
        default:
            break;
        }
    } else if (watched == m_window &&
               (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show)) {
        updateShown();
    }
    return QObject::eventFilter(watched, event);
}

void WindowResizeFrame::place() {
    if (!m_host) return;
    const int w = m_host->width(), h = m_host->height();
    for (QWidget* widget : m_grips) {
        const Qt::Edges e = static_cast<ResizeGrip*>(widget)->edges();
        // A corner has an edge on both axes; a plain edge grip has one on a single axis.
        const bool corner = (e & (Qt::LeftEdge | Qt::RightEdge)) && (e & (Qt::TopEdge | Qt::BottomEdge));
        QRect r;
        if (corner) {
            // For a host of 400 by 800, the bottom-right corner grip is the 10 by 10 square at
            // (390, 790).
            const int x = (e & Qt::LeftEdge) ? 0 : w - kCorner;
            const int y = (e & Qt::TopEdge) ? 0 : h - kCorner;
            r = QRect(x, y, kCorner, kCorner);
        } else if (e & (Qt::LeftEdge | Qt::RightEdge)) {
            // Edge grips run between the corners without overlapping them: at 400 by 800 the left
            // one is 5 wide, starts at y 10 and is 780 high. On a host shorter than two corners
            // the length is held at 0 rather than going negative.
            r = QRect((e & Qt::LeftEdge) ? 0 : w - kEdge, kCorner, kEdge, std::max(0, h - 2 * kCorner));
        } else {
            r = QRect(kCorner, (e & Qt::TopEdge) ? 0 : h - kEdge, std::max(0, w - 2 * kCorner), kEdge);
        }
        widget->setGeometry(r);
        widget->raise();
    }
}

void WindowResizeFrame::updateShown() {
    if (!m_host) return;
    const QWidget* top = m_host->window();
    // Asks the host for its current top-level instead of using m_window, which is still empty when
    // the constructor calls this.
    const bool shown = top && top->windowFlags().testFlag(Qt::FramelessWindowHint) && !top->isMaximized() &&
                       !top->isFullScreen();
    for (QWidget* grip : m_grips) grip->setVisible(shown);
}

}  // namespace vorel
