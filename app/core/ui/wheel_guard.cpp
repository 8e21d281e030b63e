#include "core/ui/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>

namespace vorel {

namespace {
bool isGuarded(const QWidget* w) {
    // A scroll bar is what the wheel is for.
    if (qobject_cast<const QScrollBar*>(w)) return false;
    return qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractSlider*>(w);
}
}  // namespace

void WheelGuard::install() {
    auto* app = QCoreApplication::instance();
    if (!app || app->findChild<WheelGuard*>(QString(), Qt::FindDirectChildrenOnly)) return;
    app->installEventFilter(new WheelGuard(app));
}

QWidget* WheelGuard::guardedControl(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (isGuarded(w)) return w;
        if (w->isWindow()) break;
    }
    return nullptr;
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
    // Every event of every object passes here, some of them sent from inside an object's
    // constructor (a window announcing its focus before it is whole): look at the event's type
    // first and touch the object only for the two kinds handled.
    const QEvent::Type type = event->type();
    if (type != QEvent::Polish && type != QEvent::Wheel) return false;
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (type == QEvent::Polish && isGuarded(widget) && widget->focusPolicy() == Qt::WheelFocus) {
        // Turning the wheel over it never gives it the focus either.
        widget->setFocusPolicy(Qt::StrongFocus);
    } else if (type == QEvent::Wheel) {
        QWidget* control = guardedControl(widget);
        const QWidget* focused = QApplication::focusWidget();
        if (control && !(focused && (focused == control || control->isAncestorOf(focused)))) {
            // The page around it scrolls instead; without one the event goes on to the parents.
            for (QWidget* w = control->parentWidget(); w; w = w->parentWidget())
                if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
                    QCoreApplication::sendEvent(area->viewport(), event);
                    return true;
                }
            event->ignore();
            return true;
        }
    }
    return false;
}

}  // namespace vorel
