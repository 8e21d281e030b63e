/*
 * Runs an endless animation whose eased progress drives a gradient painted behind the child
 * widget. Each changed value is stored and schedules a repaint, which reads it back.
 */
#include "core/ui/animated_gradient_background.h"

#include "core/ui/gradient_painter.h"

#include <QPainter>
#include <QVBoxLayout>

namespace vorel {

QList<QColor> AnimatedGradientBackground::colors() {
    // The leading 0x33 is the alpha: 51 of 255, or 20% opacity. The first and last colours are
    // equal.
    return {QColor::fromRgba(0x33FF6B6B), QColor::fromRgba(0x334ECDC4), QColor::fromRgba(0x3345B7D1),
            QColor::fromRgba(0x33FF6B6B)};
}

// The ends stay fixed at 0 and 1 while the start is slowed: 0.25 becomes about 0.146.
double AnimatedGradientBackground::eased(double t) { return QEasingCurve(QEasingCurve::InOutSine).valueForProgress(t); }

AnimatedGradientBackground::AnimatedGradientBackground(QWidget* child, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
    m_controller.setStartValue(0.0);
    m_controller.setEndValue(1.0);
    m_controller.setDuration(8000);
    m_controller.setLoopCount(-1);  // starts again at 0, never runs backwards
    connect(&m_controller, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double next = eased(v.toDouble());
        // An unchanged value needs no repaint.
        if (next != m_value) {
            m_value = next;
            update();
        }
    });
    m_controller.start();
}

void AnimatedGradientBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    GradientPainter(colors(), m_value).paint(painter, rect());
}

}  // namespace vorel
