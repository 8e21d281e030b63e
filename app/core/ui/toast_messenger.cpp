#include "core/ui/toast_messenger.h"

#include "core/ui/toast_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace vorel {

ToastMessenger::ToastMessenger(QWidget* host) : QObject(host), m_host(host) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ToastMessenger::hideCurrent);
    if (m_host) m_host->installEventFilter(this);
}

ToastMessenger::~ToastMessenger() {
    if (ToastUtils::presenter() == this) ToastUtils::setPresenter(nullptr);
    delete m_current.data();
}

void ToastMessenger::present(const Toast& toast) {
    if (!m_host) return;
    ToastWidget::Options options;
    options.actionLabel = toast.actionLabel;
    options.copyLabel = toast.copyLabel;
    options.closeLabel = toast.closeLabel;
    options.background = toast.background;
    options.text = toast.textColor;
    const auto kind = ToastWidget::Kind(int(toast.kind));
    auto* widget = new ToastWidget(kind, toast.text, options);
    connect(widget, &ToastWidget::closeRequested, widget, [] { ToastUtils::hideCurrentSnackBar(); });
    if (kind == ToastWidget::Kind::Error) {
        connect(widget, &ToastWidget::copyRequested, widget, [text = toast.text] {
            if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
            ToastUtils::hideCurrentSnackBar();
        });
    }
    if (toast.onAction || !toast.actionLabel.isEmpty()) {
        connect(widget, &ToastWidget::actionTriggered, widget, [onAction = toast.onAction] {
            ToastUtils::hideCurrentSnackBar();
            if (onAction) onAction();
        });
    }
    show(widget, toast.durationMs);
}

void ToastMessenger::show(ToastWidget* toast, int durationMs) {
    hideCurrent();
    if (!m_host) {
        delete toast;
        return;
    }
    QWidget* surface = surfaceFor();
    if (surface != m_host && surface != m_surface) {
        m_surface = surface;
        surface->installEventFilter(this);
    }
    m_current = toast;
    attach(surface);
    if (durationMs > 0) m_timer.start(durationMs);
}

bool ToastMessenger::composedWindow(const QWidget* surface) {
    const QWindow* handle = surface->window()->windowHandle();
    return handle && handle->surfaceType() != QSurface::RasterSurface;
}

void ToastMessenger::attach(QWidget* surface) {
    // A window that once showed a web page is composed on the GPU from then on, and a plain child
    // painted over it may never reach the screen: there the bar is a small window of its own above
    // the surface, which the system draws like a tooltip.
    if (composedWindow(surface)) {
        m_current->setParent(surface, Qt::ToolTip | Qt::FramelessWindowHint);
        m_current->setAttribute(Qt::WA_ShowWithoutActivating);
        QWidget* top = surface->window();
        if (top != m_watchedWindow) {
            if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
            m_watchedWindow = top;
            top->installEventFilter(this);
        }
    } else {
        m_current->setParent(surface);
    }
    place();
    m_current->show();
    m_current->raise();
}

void ToastMessenger::hideCurrent() {
    m_timer.stop();
    if (m_current) {
        ToastWidget* old = m_current;
        m_current = nullptr;
        old->hide();
        old->deleteLater();
    }
}

ToastWidget* ToastMessenger::current() const { return m_current; }

bool ToastMessenger::hidesCurrentByItself() const { return m_current && m_timer.isActive(); }

QWidget* ToastMessenger::surfaceFor() const {
    // A modal window over the host (a full-window editor, a page over it) would cover the bar and
    // block its buttons: the bar goes on top of that window instead. A small dialog floating over
    // the host covers little of it and says its own errors: a bar there would cover its field and
    // buttons, so the bar stays on the host.
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal->property("floating").toBool()) return m_host;
    for (QWidget* w = modal->parentWidget(); w; w = w->parentWidget())
        if (w == m_host->window()) return modal;
    return m_host;
}

void ToastMessenger::place() {
    if (!m_host || !m_current) return;
    const QWidget* surface = m_current->parentWidget() ? m_current->parentWidget() : m_host.data();
    const int margin = m_current->kind() == ToastWidget::Kind::Error ? 16 : 12;
    const int width = qMax(0, surface->width() - 2 * margin);
    m_current->setFixedWidth(width);
    const int height =
        m_current->heightForWidth(width) > 0 ? m_current->heightForWidth(width) : m_current->sizeHint().height();
    // A bar along the bottom (the home tabs) stays uncovered: the toast sits above it.
    int bottom = surface->height();
    for (QWidget* w : surface->findChildren<QWidget*>()) {
        if (!w->property(kKeepsToastsAbove).toBool()) continue;
        if (!m_bottomBars.contains(w)) {
            // Laid out later (or shown later): the toast follows it then.
            m_bottomBars << w;
            w->installEventFilter(this);
        }
        if (!w->isVisible()) continue;
        const int top = w->mapTo(surface, QPoint(0, 0)).y();
        if (top + w->height() >= surface->height() - 2) bottom = qMin(bottom, top);
    }
    const QRect local(margin, bottom - height - margin, width, height);
    m_current->setGeometry(m_current->isWindow() ? QRect(surface->mapToGlobal(local.topLeft()), local.size()) : local);
}

bool ToastMessenger::eventFilter(QObject* watched, QEvent* event) {
    if (m_current && m_bottomBars.contains(qobject_cast<QWidget*>(watched))) {
        const QEvent::Type t = event->type();
        if (t == QEvent::Move || t == QEvent::Resize || t == QEvent::Show || t == QEvent::Hide) place();
    }
    if (watched == m_host && event->type() == QEvent::Resize) place();
    // The window the bar sat on is closing: the bar stays, back on the host.
    if (watched == m_surface && event->type() == QEvent::Hide && m_host && m_current &&
        m_current->parentWidget() == m_surface) {
        attach(m_host);
    }
    // The window moved: a bar of its own moves with it.
    if (watched == m_watchedWindow && m_current && m_current->isWindow()) {
        if (event->type() == QEvent::Move) place();
        if (event->type() == QEvent::Hide) hideCurrent();  // never left on the screen without its window
    }
    if (watched == m_surface && event->type() == QEvent::Resize && m_current && m_current->parentWidget() == m_surface)
        place();
    if (watched == m_host && event->type() == QEvent::ChildAdded && m_current) m_current->raise();
    return QObject::eventFilter(watched, event);
}

}  // namespace vorel
