#include "core/ui/painted_icon.h"

#include "core/theme/color_scheme.h"
#include "core/ui/app_theme.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vorel {

namespace {

constexpr int kSize = 48;  // drawn large, scaled down by the icon engine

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
    case PaintedIcon::sparkle: {
        // A large four-pointed star with a small one above it.
        const auto star = [&](double cx, double cy, double r) {
            QPainterPath star;
            star.moveTo(cx, cy - r);
            star.quadTo(cx, cy, cx + r, cy);
            star.quadTo(cx, cy, cx, cy + r);
            star.quadTo(cx, cy, cx - r, cy);
            star.quadTo(cx, cy, cx, cy - r);
            p.setBrush(p.pen().color());
            p.drawPath(star);
        };
        star(s * 0.42, s * 0.58, s * 0.3);
        star(s * 0.76, s * 0.22, s * 0.13);
        break;
    }
    case PaintedIcon::share:
        // Three joined dots.
        p.setBrush(p.pen().color());
        p.drawEllipse(QPointF(s * 0.72, s * 0.24), s * 0.08, s * 0.08);
        p.drawEllipse(QPointF(s * 0.28, s * 0.5), s * 0.08, s * 0.08);
        p.drawEllipse(QPointF(s * 0.72, s * 0.76), s * 0.08, s * 0.08);
        p.drawLine(QPointF(s * 0.72, s * 0.24), QPointF(s * 0.28, s * 0.5));
        p.drawLine(QPointF(s * 0.28, s * 0.5), QPointF(s * 0.72, s * 0.76));
        break;
    case PaintedIcon::heart:
    case PaintedIcon::heartFilled:
        path.moveTo(s * 0.5, s * 0.82);
        path.cubicTo(s * 0.1, s * 0.56, s * 0.1, s * 0.22, s * 0.32, s * 0.2);
        path.cubicTo(s * 0.42, s * 0.19, s * 0.48, s * 0.26, s * 0.5, s * 0.32);
        path.cubicTo(s * 0.52, s * 0.26, s * 0.58, s * 0.19, s * 0.68, s * 0.2);
        path.cubicTo(s * 0.9, s * 0.22, s * 0.9, s * 0.56, s * 0.5, s * 0.82);
        path.closeSubpath();
        if (kind == PaintedIcon::heartFilled) p.setBrush(p.pen().color());
        p.drawPath(path);
        break;
    case PaintedIcon::comment:
        // A rounded speech bubble with its tail at the lower left.
        path.addRoundedRect(QRectF(s * 0.16, s * 0.2, s * 0.68, s * 0.48), s * 0.1, s * 0.1);
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.3, s * 0.68), QPointF(s * 0.24, s * 0.84));
        p.drawLine(QPointF(s * 0.24, s * 0.84), QPointF(s * 0.46, s * 0.68));
        break;
    case PaintedIcon::chevronDown:
        path.moveTo(s * 0.27, s * 0.4);
        path.lineTo(s * 0.5, s * 0.63);
        path.lineTo(s * 0.73, s * 0.4);
        p.drawPath(path);
        break;
    case PaintedIcon::chevronLeft:
        path.moveTo(s * 0.6, s * 0.27);
        path.lineTo(s * 0.37, s * 0.5);
        path.lineTo(s * 0.6, s * 0.73);
        p.drawPath(path);
        break;
    case PaintedIcon::edit:
        // A pencil leaning to the right with its tip at the lower left.
        path.moveTo(s * 0.2, s * 0.8);
        path.lineTo(s * 0.24, s * 0.64);
        path.lineTo(s * 0.64, s * 0.24);
        path.lineTo(s * 0.76, s * 0.36);
        path.lineTo(s * 0.36, s * 0.76);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.56, s * 0.32), QPointF(s * 0.68, s * 0.44));
        break;
    case PaintedIcon::deleteBin:
        p.drawLine(QPointF(s * 0.2, s * 0.28), QPointF(s * 0.8, s * 0.28));
        p.drawLine(QPointF(s * 0.4, s * 0.28), QPointF(s * 0.42, s * 0.18));
        p.drawLine(QPointF(s * 0.42, s * 0.18), QPointF(s * 0.58, s * 0.18));
        p.drawLine(QPointF(s * 0.58, s * 0.18), QPointF(s * 0.6, s * 0.28));
        path.moveTo(s * 0.28, s * 0.28);
        path.lineTo(s * 0.32, s * 0.82);
        path.lineTo(s * 0.68, s * 0.82);
        path.lineTo(s * 0.72, s * 0.28);
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.44, s * 0.4), QPointF(s * 0.44, s * 0.7));
        p.drawLine(QPointF(s * 0.56, s * 0.4), QPointF(s * 0.56, s * 0.7));
        break;
    case PaintedIcon::image:
    case PaintedIcon::brokenImage:
        // A framed picture of a hill and the sun; the broken one is torn across.
        p.drawRoundedRect(QRectF(s * 0.16, s * 0.2, s * 0.68, s * 0.6), s * 0.06, s * 0.06);
        if (kind == PaintedIcon::image) {
            path.moveTo(s * 0.22, s * 0.72);
            path.lineTo(s * 0.42, s * 0.48);
            path.lineTo(s * 0.56, s * 0.62);
            path.lineTo(s * 0.64, s * 0.54);
            path.lineTo(s * 0.78, s * 0.72);
            p.drawPath(path);
            p.drawEllipse(QPointF(s * 0.64, s * 0.36), s * 0.05, s * 0.05);
        } else {
            path.moveTo(s * 0.16, s * 0.56);
            path.lineTo(s * 0.36, s * 0.44);
            path.lineTo(s * 0.5, s * 0.56);
            path.lineTo(s * 0.64, s * 0.44);
            path.lineTo(s * 0.84, s * 0.56);
            p.drawPath(path);
        }
        break;
    case PaintedIcon::link:
        // Two interlocking rounded links on a diagonal.
        p.save();
        p.translate(s * 0.5, s * 0.5);
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-s * 0.36, -s * 0.12, s * 0.38, s * 0.24), s * 0.12, s * 0.12);
        p.drawRoundedRect(QRectF(-s * 0.02, -s * 0.12, s * 0.38, s * 0.24), s * 0.12, s * 0.12);
        p.restore();
        break;
    case PaintedIcon::eye:
        path.moveTo(s * 0.12, s * 0.5);
        path.quadTo(s * 0.5, s * 0.1, s * 0.88, s * 0.5);
        path.quadTo(s * 0.5, s * 0.9, s * 0.12, s * 0.5);
        p.drawPath(path);
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.11, s * 0.11);
        break;
    }
}

}  // namespace

QPixmap paintedIconPixmap(PaintedIcon kind, int size, QColor color, qreal devicePixelRatio) {
    if (!color.isValid()) color = AppTheme::scheme().onSurfaceVariant;
    const qreal ratio = qMax<qreal>(1.0, devicePixelRatio);
    // Lists draw the same few icons on every row: each is painted once per size, colour and ratio.
    static QHash<QString, QPixmap> painted;
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(int(kind)).arg(size).arg(color.rgba()).arg(ratio);
    if (const auto hit = painted.constFind(key); hit != painted.cend()) return *hit;
    if (painted.size() > 512) painted.clear();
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
    painted.insert(key, pixmap);
    return pixmap;
}

QIcon paintedIcon(PaintedIcon kind, QColor color) { return QIcon(paintedIconPixmap(kind, kSize, color)); }

}  // namespace vorel
