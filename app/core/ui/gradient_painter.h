#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace vorel {

// Paints a linear gradient of the colours, evenly spaced, whose axis turns once around the centre
// as the animation value goes from 0 to 1.
class VOREL_EXPORT GradientPainter {
public:
    GradientPainter(QList<QColor> colors, double value) : m_colors(std::move(colors)), m_value(value) {}

    void paint(QPainter& painter, const QRectF& rect) const;
    [[nodiscard]] bool shouldRepaint(const GradientPainter& old) const;

    // The gradient's end points for the animation value (relative points from -1 to 1 mapped onto
    // the rectangle; 3.14 is the turn's constant).
    [[nodiscard]] static QPointF startPoint(double value, const QRectF& rect);
    [[nodiscard]] static QPointF endPoint(double value, const QRectF& rect);

private:
    QList<QColor> m_colors;
    double m_value;
};

}  // namespace vorel
