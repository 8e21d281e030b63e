/*
 * Glides a scroll area to its bottom by animating the vertical bar's value once a delay has run
 * out. The bar's range is read only then, so rows laid out during the wait count towards the end.
 */
#include "chat/ui/views/scroll_end_glide.h"

#include <QEasingCurve>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

namespace vorel {

ScrollEndGlide::ScrollEndGlide(QScrollArea* area, int delayMs, int durationMs)
    : QObject(area), m_area(area), m_delayMs(delayMs), m_animation(new QVariantAnimation(this)) {
    m_animation->setDuration(durationMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (m_area) m_area->verticalScrollBar()->setValue(value.toInt());
    });
}

void ScrollEndGlide::start() {
    QTimer::singleShot(m_delayMs, this, [this] {
        if (!m_area || !m_area->isVisible()) return;
        QScrollBar* bar = m_area->verticalScrollBar();
        // A glide left over from an earlier start is stopped, so the new one sets off from where
        // the bar stands.
        m_animation->stop();
        m_animation->setStartValue(bar->value());
        m_animation->setEndValue(bar->maximum());
        m_animation->start();
    });
}

}  // namespace vorel
