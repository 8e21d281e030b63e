#include "core/ui/painted_icon.h"

#include "core/theme/color_scheme.h"
#include "core/ui/app_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>
#include <cmath>
#include <initializer_list>

namespace vorel {

namespace {

constexpr int kSize = 48;  // drawn large, scaled down by the icon engine

// A polyline through `points` given in fractions of the icon's side.
void polyline(QPainter& p, double s, std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& pt : points) {
        if (first)
            path.moveTo(pt * s);
        else
            path.lineTo(pt * s);
        first = false;
    }
    p.drawPath(path);
}

void drawMore(QPainter& p, PaintedIcon kind, double s) {
    switch (kind) {
    case PaintedIcon::home:
        polyline(p, s, {{0.15, 0.48}, {0.5, 0.17}, {0.85, 0.48}});
        polyline(p, s, {{0.25, 0.4}, {0.25, 0.83}, {0.75, 0.83}, {0.75, 0.4}});
        polyline(p, s, {{0.42, 0.83}, {0.42, 0.6}, {0.58, 0.6}, {0.58, 0.83}});
        break;
    case PaintedIcon::chevronDown:
        polyline(p, s, {{0.27, 0.4}, {0.5, 0.63}, {0.73, 0.4}});
        break;
    case PaintedIcon::chevronUp:
        polyline(p, s, {{0.27, 0.6}, {0.5, 0.37}, {0.73, 0.6}});
        break;
    case PaintedIcon::openInFull:
        // Two arrows pointing to opposite corners.
        polyline(p, s, {{0.56, 0.2}, {0.8, 0.2}, {0.8, 0.44}});
        p.drawLine(QPointF(s * 0.8, s * 0.2), QPointF(s * 0.56, s * 0.44));
        polyline(p, s, {{0.2, 0.56}, {0.2, 0.8}, {0.44, 0.8}});
        p.drawLine(QPointF(s * 0.2, s * 0.8), QPointF(s * 0.44, s * 0.56));
        break;
    case PaintedIcon::checklist:
        polyline(p, s, {{0.14, 0.3}, {0.21, 0.37}, {0.33, 0.23}});
        polyline(p, s, {{0.14, 0.65}, {0.21, 0.72}, {0.33, 0.58}});
        p.drawLine(QPointF(s * 0.45, s * 0.3), QPointF(s * 0.86, s * 0.3));
        p.drawLine(QPointF(s * 0.45, s * 0.65), QPointF(s * 0.86, s * 0.65));
        break;
    case PaintedIcon::clearAll:
        p.drawLine(QPointF(s * 0.3, s * 0.3), QPointF(s * 0.86, s * 0.3));
        p.drawLine(QPointF(s * 0.22, s * 0.5), QPointF(s * 0.78, s * 0.5));
        p.drawLine(QPointF(s * 0.14, s * 0.7), QPointF(s * 0.7, s * 0.7));
        break;
    case PaintedIcon::trash:
        p.drawLine(QPointF(s * 0.2, s * 0.27), QPointF(s * 0.8, s * 0.27));
        polyline(p, s, {{0.4, 0.27}, {0.4, 0.17}, {0.6, 0.17}, {0.6, 0.27}});
        polyline(p, s, {{0.27, 0.27}, {0.31, 0.83}, {0.69, 0.83}, {0.73, 0.27}});
        p.drawLine(QPointF(s * 0.44, s * 0.4), QPointF(s * 0.44, s * 0.7));
        p.drawLine(QPointF(s * 0.56, s * 0.4), QPointF(s * 0.56, s * 0.7));
        break;
    case PaintedIcon::edit:
        polyline(p, s, {{0.2, 0.8}, {0.22, 0.65}, {0.65, 0.22}, {0.78, 0.35}, {0.35, 0.78}, {0.2, 0.8}});
        p.drawLine(QPointF(s * 0.56, s * 0.31), QPointF(s * 0.69, s * 0.44));
        break;
    case PaintedIcon::list:
        for (double y : {0.3, 0.5, 0.7}) {
            p.drawPoint(QPointF(s * 0.2, s * y));
            p.drawLine(QPointF(s * 0.34, s * y), QPointF(s * 0.82, s * y));
        }
        break;
    case PaintedIcon::fontDownload:
        // A framed letter A.
        p.drawRoundedRect(QRectF(s * 0.14, s * 0.14, s * 0.72, s * 0.72), s * 0.08, s * 0.08);
        polyline(p, s, {{0.32, 0.72}, {0.5, 0.27}, {0.68, 0.72}});
        p.drawLine(QPointF(s * 0.39, s * 0.56), QPointF(s * 0.61, s * 0.56));
        break;
    case PaintedIcon::heart: {
        QPainterPath path;
        path.moveTo(s * 0.5, s * 0.82);
        path.cubicTo(s * 0.12, s * 0.55, s * 0.1, s * 0.3, s * 0.3, s * 0.22);
        path.cubicTo(s * 0.4, s * 0.18, s * 0.47, s * 0.24, s * 0.5, s * 0.32);
        path.cubicTo(s * 0.53, s * 0.24, s * 0.6, s * 0.18, s * 0.7, s * 0.22);
        path.cubicTo(s * 0.9, s * 0.3, s * 0.88, s * 0.55, s * 0.5, s * 0.82);
        p.setBrush(p.pen().color());
        p.drawPath(path);
        break;
    }
    case PaintedIcon::chatBubble:
        polyline(p, s, {{0.3, 0.7}, {0.2, 0.85}, {0.22, 0.7}});
        p.drawRoundedRect(QRectF(s * 0.14, s * 0.18, s * 0.72, s * 0.52), s * 0.12, s * 0.12);
        for (double x : {0.36, 0.5, 0.64}) p.drawPoint(QPointF(s * x, s * 0.44));
        break;
    case PaintedIcon::mask: {
        // A face mask: a rounded shield with two eye holes.
        QPainterPath path;
        path.moveTo(s * 0.18, s * 0.22);
        path.cubicTo(s * 0.38, s * 0.3, s * 0.62, s * 0.3, s * 0.82, s * 0.22);
        path.cubicTo(s * 0.84, s * 0.6, s * 0.7, s * 0.8, s * 0.5, s * 0.84);
        path.cubicTo(s * 0.3, s * 0.8, s * 0.16, s * 0.6, s * 0.18, s * 0.22);
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.3, s * 0.45), QPointF(s * 0.42, s * 0.45));
        p.drawLine(QPointF(s * 0.58, s * 0.45), QPointF(s * 0.7, s * 0.45));
        p.drawArc(QRectF(s * 0.4, s * 0.56, s * 0.2, s * 0.12), 200 * 16, 140 * 16);
        break;
    }
    case PaintedIcon::book:
        polyline(p, s, {{0.5, 0.28}, {0.5, 0.8}});
        polyline(p, s, {{0.5, 0.28}, {0.32, 0.22}, {0.14, 0.24}, {0.14, 0.76}, {0.32, 0.74}, {0.5, 0.8}});
        polyline(p, s, {{0.5, 0.28}, {0.68, 0.22}, {0.86, 0.24}, {0.86, 0.76}, {0.68, 0.74}, {0.5, 0.8}});
        break;
    case PaintedIcon::puzzle:
        polyline(p, s, {{0.2, 0.3}, {0.4, 0.3}});
        p.drawArc(QRectF(s * 0.4, s * 0.2, s * 0.16, s * 0.16), 180 * 16, -180 * 16);
        polyline(p, s, {{0.56, 0.3}, {0.76, 0.3}, {0.76, 0.48}});
        p.drawArc(QRectF(s * 0.68, s * 0.48, s * 0.16, s * 0.16), 90 * 16, -180 * 16);
        polyline(p, s, {{0.76, 0.64}, {0.76, 0.82}, {0.2, 0.82}, {0.2, 0.3}});
        break;
    case PaintedIcon::notes:
        polyline(p, s, {{0.62, 0.14}, {0.22, 0.14}, {0.22, 0.86}, {0.78, 0.86}, {0.78, 0.3}, {0.62, 0.14}});
        polyline(p, s, {{0.62, 0.14}, {0.62, 0.3}, {0.78, 0.3}});
        for (double y : {0.48, 0.6, 0.72}) p.drawLine(QPointF(s * 0.34, s * y), QPointF(s * 0.66, s * y));
        break;
    case PaintedIcon::plug:
        p.drawLine(QPointF(s * 0.38, s * 0.14), QPointF(s * 0.38, s * 0.3));
        p.drawLine(QPointF(s * 0.62, s * 0.14), QPointF(s * 0.62, s * 0.3));
        polyline(p, s, {{0.24, 0.3}, {0.76, 0.3}, {0.76, 0.46}});
        p.drawArc(QRectF(s * 0.24, s * 0.22, s * 0.52, s * 0.48), 0, -180 * 16);
        polyline(p, s, {{0.24, 0.46}, {0.24, 0.3}});
        p.drawLine(QPointF(s * 0.5, s * 0.7), QPointF(s * 0.5, s * 0.88));
        break;
    case PaintedIcon::bookmarkBook:
        p.drawRoundedRect(QRectF(s * 0.2, s * 0.14, s * 0.6, s * 0.72), s * 0.06, s * 0.06);
        polyline(p, s, {{0.46, 0.14}, {0.46, 0.44}, {0.56, 0.36}, {0.66, 0.44}, {0.66, 0.14}});
        break;
    case PaintedIcon::wrench: {
        // A handle into an open ring whose jaws face the upper right.
        const QPointF c(s * 0.64, s * 0.36);
        const double r = s * 0.19;
        p.drawLine(QPointF(s * 0.18, s * 0.82), c + QPointF(-r * 0.7, r * 0.7));
        p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 75 * 16, 300 * 16);
        const auto onRing = [&](double degrees, double f) {
            const double a = qDegreesToRadians(degrees);
            return c + QPointF(std::cos(a) * r * f, -std::sin(a) * r * f);
        };
        p.drawLine(onRing(75, 1.0), onRing(60, 0.35));
        p.drawLine(onRing(15, 1.0), onRing(30, 0.35));
        break;
    }
    case PaintedIcon::flask:
        polyline(p, s, {{0.4, 0.14}, {0.4, 0.42}, {0.18, 0.82}, {0.82, 0.82}, {0.6, 0.42}, {0.6, 0.14}});
        p.drawLine(QPointF(s * 0.34, s * 0.14), QPointF(s * 0.66, s * 0.14));
        p.drawLine(QPointF(s * 0.3, s * 0.62), QPointF(s * 0.7, s * 0.62));
        break;
    case PaintedIcon::cloud: {
        QPainterPath path;
        path.moveTo(s * 0.28, s * 0.74);
        path.cubicTo(s * 0.1, s * 0.74, s * 0.1, s * 0.5, s * 0.28, s * 0.5);
        path.cubicTo(s * 0.28, s * 0.28, s * 0.58, s * 0.2, s * 0.66, s * 0.42);
        path.cubicTo(s * 0.9, s * 0.4, s * 0.92, s * 0.74, s * 0.72, s * 0.74);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case PaintedIcon::apps:
        for (double x : {0.3, 0.7})
            for (double y : {0.3, 0.7})
                p.drawRoundedRect(QRectF(s * (x - 0.12), s * (y - 0.12), s * 0.24, s * 0.24), 2, 2);
        break;
    default:
        break;
    }
}

void draw(QPainter& p, PaintedIcon kind) {
    const double s = kSize;
    QPainterPath path;
    switch (kind) {
    case PaintedIcon::plus:
        p.drawLine(QPointF(s * 0.5, s * 0.22), QPointF(s * 0.5, s * 0.78));
        p.drawLine(QPointF(s * 0.22, s * 0.5), QPointF(s * 0.78, s * 0.5));
        break;
    case PaintedIcon::search:
        p.drawEllipse(QPointF(s * 0.43, s * 0.43), s * 0.2, s * 0.2);
        p.drawLine(QPointF(s * 0.58, s * 0.58), QPointF(s * 0.8, s * 0.8));
        break;
    case PaintedIcon::more:
        p.setBrush(p.pen().color());
        for (double y : {0.25, 0.5, 0.75}) p.drawEllipse(QPointF(s * 0.5, s * y), s * 0.05, s * 0.05);
        break;
    case PaintedIcon::close:
        p.drawLine(QPointF(s * 0.27, s * 0.27), QPointF(s * 0.73, s * 0.73));
        p.drawLine(QPointF(s * 0.73, s * 0.27), QPointF(s * 0.27, s * 0.73));
        break;
    case PaintedIcon::back:
        p.drawLine(QPointF(s * 0.22, s * 0.5), QPointF(s * 0.78, s * 0.5));
        path.moveTo(s * 0.45, s * 0.27);
        path.lineTo(s * 0.22, s * 0.5);
        path.lineTo(s * 0.45, s * 0.73);
        p.drawPath(path);
        break;
    case PaintedIcon::chevronRight:
        path.moveTo(s * 0.4, s * 0.27);
        path.lineTo(s * 0.63, s * 0.5);
        path.lineTo(s * 0.4, s * 0.73);
        p.drawPath(path);
        break;
    case PaintedIcon::selectAll:
    case PaintedIcon::deselectAll:
        p.drawRoundedRect(QRectF(s * 0.22, s * 0.22, s * 0.56, s * 0.56), s * 0.06, s * 0.06);
        if (kind == PaintedIcon::selectAll) {
            path.moveTo(s * 0.33, s * 0.5);
            path.lineTo(s * 0.45, s * 0.62);
            path.lineTo(s * 0.67, s * 0.38);
            p.drawPath(path);
        }
        break;
    case PaintedIcon::copy:
        p.drawRoundedRect(QRectF(s * 0.34, s * 0.3, s * 0.42, s * 0.5), s * 0.05, s * 0.05);
        path.moveTo(s * 0.24, s * 0.66);
        path.lineTo(s * 0.24, s * 0.2);
        path.lineTo(s * 0.6, s * 0.2);
        p.drawPath(path);
        break;
    case PaintedIcon::restore:
        p.drawArc(QRectF(s * 0.24, s * 0.24, s * 0.52, s * 0.52), 90 * 16, 270 * 16);
        path.moveTo(s * 0.38, s * 0.14);
        path.lineTo(s * 0.5, s * 0.24);
        path.lineTo(s * 0.38, s * 0.34);
        p.drawPath(path);
        break;
    case PaintedIcon::fileUpload:
        // A tray with an arrow rising out of it.
        path.moveTo(s * 0.17, s * 0.62);
        path.lineTo(s * 0.17, s * 0.83);
        path.lineTo(s * 0.83, s * 0.83);
        path.lineTo(s * 0.83, s * 0.62);
        path.moveTo(s * 0.29, s * 0.37);
        path.lineTo(s * 0.5, s * 0.17);
        path.lineTo(s * 0.71, s * 0.37);
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.5, s * 0.67), QPointF(s * 0.5, s * 0.17));
        break;
    case PaintedIcon::qrScanner: {
        // The four corners of a viewfinder, a scan line across, and a small code inside.
        const double a = s * 0.125, b = s * 0.33, c = s * 0.67, d = s * 0.875;
        path.moveTo(a, b);
        path.lineTo(a, a);
        path.lineTo(b, a);
        path.moveTo(c, a);
        path.lineTo(d, a);
        path.lineTo(d, b);
        path.moveTo(d, c);
        path.lineTo(d, d);
        path.lineTo(c, d);
        path.moveTo(b, d);
        path.lineTo(a, d);
        path.lineTo(a, c);
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.25, s * 0.5), QPointF(s * 0.75, s * 0.5));
        p.drawRect(QRectF(s * 0.33, s * 0.29, s * 0.125, s * 0.125));
        p.drawRect(QRectF(s * 0.54, s * 0.58, s * 0.125, s * 0.125));
        break;
    }
    case PaintedIcon::info:
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.375, s * 0.375);
        p.drawLine(QPointF(s * 0.5, s * 0.46), QPointF(s * 0.5, s * 0.71));
        p.drawPoint(QPointF(s * 0.5, s * 0.31));
        break;
    default:
        drawMore(p, kind, s);
        break;
    }
}

}  // namespace

QPixmap paintedIconPixmap(PaintedIcon kind, int size, QColor color, qreal devicePixelRatio) {
    if (!color.isValid()) color = AppTheme::scheme().onSurfaceVariant;
    const qreal ratio = qMax<qreal>(1.0, devicePixelRatio);
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(double(size) / kSize, double(size) / kSize);
    p.setPen(QPen(color, kSize * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    draw(p, kind);
    p.end();
    return pixmap;
}

QIcon paintedIcon(PaintedIcon kind, QColor color) { return QIcon(paintedIconPixmap(kind, kSize, color)); }

}  // namespace vorel
