#include "chat/ui/views/processing_border_overlay.h"

#include "core/ui/app_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace vorel {

ProcessingBorderOverlay::ProcessingBorderOverlay(double cornerRadius, QWidget* parent)
    : QWidget(parent), m_radius(cornerRadius) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    m_anim.setStartValue(0.0);
    m_anim.setEndValue(1.0);
    m_anim.setDuration(6000);
    m_anim.setLoopCount(-1);
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setProgress(v.toDouble()); });
    m_anim.start();
}

void ProcessingBorderOverlay::setProgress(double progress) {
    if (progress == m_progress) return;  // repaint only when the frame changed
    m_progress = progress;
    update();
}

void ProcessingBorderOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QPainterPath outline;
    outline.addRoundedRect(box, m_radius, m_radius);

    // Glow: pulses once per lap (opacity 0.04..0.20, spread 6..14), drawn as widening faint strokes.
    const double s = std::sin(2 * M_PI * m_progress);
    const double glowAlpha = 0.08 * s + 0.12;
    const double sigma = 4 * s + 10;
    for (int i = 3; i >= 1; --i) {
        QColor c = Qt::white;
        c.setAlphaF(float(glowAlpha / i));
        p.setPen(QPen(c, 3 + sigma * i / 3.0));
        p.drawPath(outline);
    }

    QColor base = Qt::white;
    base.setAlphaF(0.2f);
    p.setPen(QPen(base, 1.2));
    p.drawPath(outline);

    const double length = outline.length();
    if (length <= 0) return;
    const double t = std::fmod(m_progress, 1.0);
    const double head = t * length;
    const double tail = std::max(0.0, head - 36);
    if (head <= tail) return;  // zero length at the start of a lap
    QPainterPath comet;
    const int steps = 24;
    for (int i = 0; i <= steps; ++i) {
        const double d = tail + (head - tail) * i / steps;
        const QPointF pt = outline.pointAtPercent(outline.percentAtLength(d));
        i == 0 ? comet.moveTo(pt) : comet.lineTo(pt);
    }
    const QPointF from = outline.pointAtPercent(outline.percentAtLength(tail));
    const QPointF to = outline.pointAtPercent(outline.percentAtLength(head));
    QLinearGradient g(from, to);
    g.setColorAt(0, QColor(255, 255, 255, 0));
    g.setColorAt(1, AppTheme::scheme().primary);
    QPen pen(QBrush(g), 2.2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(comet);
}

}  // namespace vorel
