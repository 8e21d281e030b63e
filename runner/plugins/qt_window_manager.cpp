/*
 * Controls the main window and passes its resize, move and close events to listeners. Changes go
 * straight to the window, and its flags and geometry are read back from it, so there is no second
 * copy to keep in step. The window is not owned: once it is gone, or if none was given, the
 * methods do nothing or return empty values.
 */
#include "plugins/qt_window_manager.h"

#include "platform/screen_info.h"

#include <QEvent>
#include <QMainWindow>
#include <QWindow>

namespace vorel {

QtWindowManager::QtWindowManager(QMainWindow* window, const ScreenInfo* screens)
    : m_window(window), m_watched(window), m_screens(screens) {
    if (m_window) m_window->installEventFilter(this);
}

void QtWindowManager::applyOptions(const Options& options) {
    if (!m_window) return;
    // The order matters: the window leaves a maximized or full-screen state before it is sized,
    // and flag changes come before centring because they put the window back at its old position.
    // Centring is last, as it needs the final size.
    m_window->setWindowState(Qt::WindowNoState);
    setTitleBarHidden(options.titleBarHidden);
    setAlwaysOnTop(options.alwaysOnTop);
    if (options.size.isValid()) m_window->resize(options.size);
    if (options.center) center();
}

QSize QtWindowManager::size() const { return m_window ? m_window->size() : QSize(); }

QPoint QtWindowManager::position() const { return m_window ? m_window->pos() : QPoint(); }

void QtWindowManager::setPosition(QPoint topLeft) {
    if (m_window) m_window->move(topLeft);
}

void QtWindowManager::center() {
    if (!m_window || !m_screens) return;
    const QRect area = m_screens->availableGeometryAt(m_screens->cursorPosition());
    if (!area.isValid()) return;
    // The frame's size counts, since move() places the frame. On an area starting at x 1920 and
    // 1280 wide, a window 800 wide goes to 1920 + (1280 - 800) / 2 = 2160.
    const QSize s = m_window->frameGeometry().size().expandedTo(m_window->size());
    m_window->move(area.x() + (area.width() - s.width()) / 2, area.y() + (area.height() - s.height()) / 2);
}

void QtWindowManager::setFlag(Qt::WindowType flag, bool on) {
    // An unchanged flag returns early, which spares the window from being hidden and shown again.
    if (!m_window || m_window->windowFlags().testFlag(flag) == on) return;
    // Changing flags re-creates the native window, which hides it: show it again at its place.
    const bool wasVisible = m_window->isVisible();
    const QPoint pos = m_window->pos();
    m_window->setWindowFlag(flag, on);
    if (wasVisible) {
        m_window->move(pos);
        m_window->show();
    }
}

void QtWindowManager::setTitleBarHidden(bool hidden) { setFlag(Qt::FramelessWindowHint, hidden); }

void QtWindowManager::setAlwaysOnTop(bool onTop) { setFlag(Qt::WindowStaysOnTopHint, onTop); }

bool QtWindowManager::isAlwaysOnTop() const {
    return m_window && m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

bool QtWindowManager::isFrameless() const {
    return m_window && m_window->windowFlags().testFlag(Qt::FramelessWindowHint);
}

void QtWindowManager::show() {
    if (m_window) m_window->show();
}

void QtWindowManager::focus() {
    if (!m_window) return;
    m_window->raise();
    m_window->activateWindow();
}

bool QtWindowManager::isVisible() const { return m_window && m_window->isVisible(); }

bool QtWindowManager::startDragMove() {
    // There is no native window handle before the window is first created, and the platform may
    // also refuse the move; both give false.
    if (!m_window || !m_window->windowHandle()) return false;
    return m_window->windowHandle()->startSystemMove();
}

void QtWindowManager::moveBy(QPoint delta) {
    if (m_window) m_window->move(m_window->pos() + delta);
}

void QtWindowManager::setContent(QWidget* content) {
    // Setting the same widget again only takes it out and puts it back. Another one replaces the
    // old widget, which is deleted later, from the event loop, so code still running in it can
    // finish.
    if (!m_window) return;
    // The previous content goes with takeCentralWidget so a caller may still hold it.
    if (QWidget* old = m_window->takeCentralWidget(); old && old != content) old->deleteLater();
    m_window->setCentralWidget(content);
}

QWidget* QtWindowManager::content() const { return m_window ? m_window->centralWidget() : nullptr; }

QWidget* QtWindowManager::window() const { return m_window; }

// Listeners are not owned. The list holds plain pointers, so a listener must be removed before it
// is destroyed.
void QtWindowManager::addListener(WindowListener* listener) {
    if (listener && !m_listeners.contains(listener)) m_listeners << listener;
}

void QtWindowManager::removeListener(WindowListener* listener) { m_listeners.removeAll(listener); }

bool QtWindowManager::eventFilter(QObject* watched, QEvent* event) {
    // Only a window that is still a QMainWindow: while it is being destroyed its events still come
    // here, and m_window (which casts the address it holds) would name an object that is no longer one.
    if (watched == m_watched && qobject_cast<QMainWindow*>(watched)) {
        const auto listeners = m_listeners;  // a listener may remove itself
        switch (event->type()) {
        case QEvent::Resize:
            for (auto* l : listeners) l->onWindowResized();
            break;
        case QEvent::Move:
            for (auto* l : listeners) l->onWindowMoved();
            break;
        case QEvent::Close:
            for (auto* l : listeners) l->onWindowClose();
            break;
        default:
            break;
        }
    }
    // The listeners have been told before the window handles the event, and what they do does not
    // hold it back here.
    return QObject::eventFilter(watched, event);
}

}  // namespace vorel
