/*
 * Moves the top-level window by pointer drags on the strip and keeps its three buttons in step
 * with that window. A left press only records a point; the first move far enough from it offers
 * the drag to the desktop, and if that declines, later moves shift the window step by step. At
 * most one of m_pressGlobal and m_lastGlobal is set at a time, and both empty means no drag is
 * followed here. The strip also filters the events of its current top-level, so a state change
 * made elsewhere still refreshes the icons and tooltips.
 */
#include "core/ui/window_drag_strip.h"

#include "core/l10n.h"
#include "core/ui/painted_icon.h"
#include "platform/plugin_registry.h"
#include "platform/window_manager.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>

namespace vorel {

namespace {
constexpr int kIconSize = 16;

QToolButton* controlButton(const char* name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    // With kHeight at 30 each button is 46 by 30, as tall as the strip itself.
    button->setFixedSize(WindowDragStrip::kHeight + 16, WindowDragStrip::kHeight);
    // A click on a control leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(true);
    return button;
}
}  // namespace

WindowDragStrip::WindowDragStrip(QWidget* parent)
    : QWidget(parent),
      m_minimize(controlButton("windowMinimize", this)),
      m_maximize(controlButton("windowMaximize", this)),
      m_close(controlButton("windowClose", this)) {
    setObjectName(QStringLiteral("dragStrip"));
    // A QWidget subclass paints a style sheet's background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    row->addWidget(m_minimize);
    row->addWidget(m_maximize);
    row->addWidget(m_close);
    // The maximise button gets no icon here because its icon depends on the window's state;
    // updateControls() sets it at the end of the constructor.
    setPaintedIcon(m_minimize, PaintedIcon::windowMinimize, kIconSize);
    setPaintedIcon(m_close, PaintedIcon::close, kIconSize);
    connect(m_minimize, &QToolButton::clicked, this, [this] {
        if (QWidget* w = window()) w->showMinimized();
    });
    connect(m_maximize, &QToolButton::clicked, this, &WindowDragStrip::toggleMaximized);
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (QWidget* w = window()) w->close();
    });
    updateControls();
}

void WindowDragStrip::toggleMaximized() {
    QWidget* w = window();
    if (!w) return;
    if (w->isMaximized())
        w->showNormal();
    else
        w->showMaximized();
}

void WindowDragStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The move starts once the pointer moves: a move the desktop took over at the press would
    // swallow the second click of a double click.
    m_pressGlobal = event->globalPosition().toPoint();
    m_lastGlobal.reset();
}

void WindowDragStrip::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint now = event->globalPosition().toPoint();
    auto* wm = plugin<WindowManager>();
    if (m_pressGlobal) {
        // The distance is the sum of both axes: with a drag distance of 10, a move by (6, 3) still
        // counts as a click, while (6, 4) starts the drag.
        if ((now - *m_pressGlobal).manhattanLength() < QApplication::startDragDistance()) return;
        const QPoint from = *m_pressGlobal;
        // Cleared before the desktop is asked: if it takes the move, both points are empty and any
        // further move events here do nothing.
        m_pressGlobal.reset();
        // The desktop moves the window itself when it can; otherwise follow the pointer here.
        if (wm && wm->startDragMove()) return;
        // Following starts at the press, not at the current point, so the distance spent reaching
        // the threshold is made up: pressed at x 100 and now at 112, the first step moves the
        // window by 12.
        m_lastGlobal = from;
    }
    if (!m_lastGlobal) return;
    if (wm) wm->moveBy(now - *m_lastGlobal);
    m_lastGlobal = now;
}

void WindowDragStrip::mouseReleaseEvent(QMouseEvent*) {
    m_pressGlobal.reset();
    m_lastGlobal.reset();
}

void WindowDragStrip::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Qt delivers the second press of a double click as this event, so no drag may stay armed when
    // the window changes its state.
    m_pressGlobal.reset();
    m_lastGlobal.reset();
    toggleMaximized();
}

void WindowDragStrip::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    followWindow();
}

void WindowDragStrip::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) updateControls();
    if (event->type() == QEvent::ParentChange) followWindow();
}

bool WindowDragStrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show))
        updateControls();
    return QWidget::eventFilter(watched, event);
}

// The strip is built before the runner puts the root view into its window: the top-level it
// serves is known only once it is shown or moved.
void WindowDragStrip::followWindow() {
    QWidget* top = window();
    if (top != m_window) {
        // The old top-level must stop reporting here, or its state changes would still reach this
        // filter after the strip has moved to another window.
        if (m_window) m_window->removeEventFilter(this);
        m_window = top;
        if (m_window && m_window != this) m_window->installEventFilter(this);
    }
    updateControls();
}

void WindowDragStrip::updateControls() {
    const QWidget* top = window();
    const bool maximized = top && top->isMaximized();
    // Controls only where the window draws no title bar of its own.
    const bool frameless = top && top->windowFlags().testFlag(Qt::FramelessWindowHint);
    // Runs from the constructor too, where the final window may not be known yet; the showEvent()
    // call through followWindow() settles the visibility later.
    for (QToolButton* b : {m_minimize, m_maximize, m_close}) b->setVisible(frameless);
    setPaintedIcon(m_maximize, maximized ? PaintedIcon::windowRestore : PaintedIcon::windowMaximize, kIconSize);
    m_minimize->setToolTip(pickText("最小化", "Minimize"));
    m_maximize->setToolTip(maximized ? pickText("还原", "Restore") : pickText("最大化", "Maximize"));
    m_close->setToolTip(pickText("关闭", "Close"));
}

}  // namespace vorel
