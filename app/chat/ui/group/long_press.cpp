/*
 * Turns a left button held down on a widget into a signal, by running a single-shot timer between
 * press and release in an event filter on that widget.
 */
#include "chat/ui/group/long_press.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

namespace vorel {

LongPress::LongPress(QWidget* watched) : QObject(watched) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kHoldMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_fired = true;
        emit longPressed();
    });
    watched->installEventFilter(this);
}

bool LongPress::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_fired = false;
            m_timer.start();
        }
        break;
    case QEvent::MouseButtonRelease:
        m_timer.stop();
        // A release after 200 ms finds m_fired false and passes on as a click; one after 700 ms is
        // consumed here.
        if (m_fired) {
            m_fired = false;
            return true;
        }
        break;
    // Leaving ends the wait but keeps m_fired, so a hold that already fired still has its release
    // swallowed.
    case QEvent::Leave:
    case QEvent::Hide:
        m_timer.stop();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vorel
