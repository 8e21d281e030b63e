/*
 * Turns an animation value into two opposite points on the ellipse inscribed in the rectangle and
 * fills with a linear gradient running between them.
 */
#include "core/ui/gradient_painter.h"

#include <QLinearGradient>
#include <QPainter>
#include <cmath>

namespace vorel {

namespace {
constexpr double kTurn = 2 * 3.14;
QPointF relative(double angle, const QRectF& r) {
    return QPointF(r.center().x() + std::cos(angle) * r.width() / 2, r.center().y() + std::sin(angle) * r.height() / 2);
}
}  // namespace

QPointF GradientPainter::startPoint(double value, const QRectF& rect) { return relative(value * kTurn, rect); }

QPointF GradientPainter::endPoint(double value, const QRectF& rect) { return relative((value + 0.5) * kTurn, rect); }

void GradientPainter::paint(QPainter& painter, const QRectF& rect) const {
    QLinearGradient gradient(startPoint(m_value, rect), endPoint(m_value, rect));
    const int n = int(m_colors.size());
    // The stops split the range into n - 1 steps, so three colours land at 0, 0.5 and 1. A single
    // colour is put at 0, since the division would be 0 / 0.
    for (int i = 0; i < n; ++i) gradient.setColorAt(n == 1 ? 0.0 : double(i) / (n - 1), m_colors[i]);
    painter.fillRect(QRectF(QPointF(0, 0), rect.size()), gradient);
}

bool GradientPainter::shouldRepaint(const GradientPainter& old) const {
    return old.m_value != m_value || std::isnan(old.m_value) || std::isnan(m_value);
}

}  // namespace vorel
