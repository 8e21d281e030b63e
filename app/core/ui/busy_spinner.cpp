/*
 * Draws a three-quarter arc that turns clockwise while the widget is shown. The show and hide
 * events start and stop the timer behind it, so a hidden spinner causes no repaints.
 */
#include "core/ui/busy_spinner.h"

#include <QPainter>

namespace vorel {

BusySpinner::BusySpinner(int diameter, double stroke, QColor color, QWidget* parent)
    : QWidget(parent), m_stroke(stroke), m_color(std::move(color)) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees, 50 ms apart, make a turn in 0.6 seconds.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void BusySpinner::setColor(const QColor& color) {
    m_color = color;
    update();
}

void BusySpinner::showEvent(QShowEvent*) { m_timer.start(); }
void BusySpinner::hideEvent(QHideEvent*) { m_timer.stop(); }

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Keeps the stroke inside the widget: a stroke of 3 gives an inset of 2.
    const double inset = m_stroke / 2 + 0.5;
    p.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -m_angle * 16, 270 * 16);
}

}  // namespace vorel
