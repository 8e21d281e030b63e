#include "core/ui/painted_icon.h"

#include "core/theme/color_scheme.h"
#include "core/ui/app_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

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
    case PaintedIcon::trash:
        // A bin with its lid and handle, two grooves down the front.
        p.drawLine(QPointF(s * 0.2, s * 0.27), QPointF(s * 0.8, s * 0.27));
        path.moveTo(s * 0.4, s * 0.27);
        path.lineTo(s * 0.4, s * 0.17);
        path.lineTo(s * 0.6, s * 0.17);
        path.lineTo(s * 0.6, s * 0.27);
        path.moveTo(s * 0.27, s * 0.27);
        path.lineTo(s * 0.31, s * 0.83);
        path.lineTo(s * 0.69, s * 0.83);
        path.lineTo(s * 0.73, s * 0.27);
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.44, s * 0.4), QPointF(s * 0.44, s * 0.7));
        p.drawLine(QPointF(s * 0.56, s * 0.4), QPointF(s * 0.56, s * 0.7));
        break;
    case PaintedIcon::edit:
        // A pencil lying on a slant, its point at the lower left.
        path.moveTo(s * 0.2, s * 0.8);
        path.lineTo(s * 0.24, s * 0.64);
        path.lineTo(s * 0.64, s * 0.24);
        path.lineTo(s * 0.76, s * 0.36);
        path.lineTo(s * 0.36, s * 0.76);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.56, s * 0.32), QPointF(s * 0.68, s * 0.44));
        break;
    case PaintedIcon::settings: {
        // A cog: a ring with eight teeth around a hole.
        const QPointF c(s * 0.5, s * 0.5);
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * s * 0.27,
                       c + QPointF(std::cos(a), std::sin(a)) * s * 0.38);
        }
        p.drawEllipse(c, s * 0.25, s * 0.25);
        p.drawEllipse(c, s * 0.1, s * 0.1);
        break;
    }
    case PaintedIcon::share:
        // Three joined dots.
        p.setBrush(p.pen().color());
        p.drawEllipse(QPointF(s * 0.72, s * 0.25), s * 0.07, s * 0.07);
        p.drawEllipse(QPointF(s * 0.28, s * 0.5), s * 0.07, s * 0.07);
        p.drawEllipse(QPointF(s * 0.72, s * 0.75), s * 0.07, s * 0.07);
        p.drawLine(QPointF(s * 0.28, s * 0.5), QPointF(s * 0.72, s * 0.25));
        p.drawLine(QPointF(s * 0.28, s * 0.5), QPointF(s * 0.72, s * 0.75));
        break;
    case PaintedIcon::article:
        // A page with lines of text.
        p.drawRoundedRect(QRectF(s * 0.22, s * 0.17, s * 0.56, s * 0.66), s * 0.05, s * 0.05);
        for (double y : {0.35, 0.5, 0.65})
            p.drawLine(QPointF(s * 0.33, s * y), QPointF(y < 0.6 ? s * 0.67 : s * 0.55, s * y));
        break;
    case PaintedIcon::warning:
        path.moveTo(s * 0.5, s * 0.16);
        path.lineTo(s * 0.86, s * 0.8);
        path.lineTo(s * 0.14, s * 0.8);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.5, s * 0.4), QPointF(s * 0.5, s * 0.58));
        p.drawPoint(QPointF(s * 0.5, s * 0.69));
        break;
    case PaintedIcon::star: {
        // A five-pointed star, filled.
        for (int i = 0; i < 10; ++i) {
            const double a = -M_PI / 2 + i * M_PI / 5;
            const double r = (i % 2 ? 0.17 : 0.38) * s;
            const QPointF pt(s * 0.5 + r * std::cos(a), s * 0.53 + r * std::sin(a));
            if (i == 0)
                path.moveTo(pt);
            else
                path.lineTo(pt);
        }
        path.closeSubpath();
        p.setBrush(p.pen().color());
        p.drawPath(path);
        break;
    }
    case PaintedIcon::check:
        path.moveTo(s * 0.22, s * 0.52);
        path.lineTo(s * 0.42, s * 0.72);
        path.lineTo(s * 0.78, s * 0.32);
        p.drawPath(path);
        break;
    case PaintedIcon::openInNew:
        // A box with an arrow leaving it at the upper right.
        path.moveTo(s * 0.45, s * 0.2);
        path.lineTo(s * 0.2, s * 0.2);
        path.lineTo(s * 0.2, s * 0.8);
        path.lineTo(s * 0.8, s * 0.8);
        path.lineTo(s * 0.8, s * 0.55);
        path.moveTo(s * 0.6, s * 0.2);
        path.lineTo(s * 0.8, s * 0.2);
        path.lineTo(s * 0.8, s * 0.4);
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.8, s * 0.2), QPointF(s * 0.48, s * 0.52));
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
