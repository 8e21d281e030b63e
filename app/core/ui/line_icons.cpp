/*
 * Strokes pictograms into transparent pixmaps. pixmap prepares the canvas, scale and pen, draw
 * adds the shape in grid units, and icon gathers several sizes into one QIcon.
 */
#include "core/ui/line_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace vorel {

namespace {

// Each icon is drawn on a 24 × 24 grid with a 2-unit stroke.
void draw(QPainter& p, LineIcons::Kind kind) {
    // Shapes rely on the caller's pen and empty brush. There is no default case, so a kind without
    // a case of its own leaves the pixmap transparent.
    switch (kind) {
    case LineIcons::Kind::Add:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case LineIcons::Kind::FileUpload: {
        // A tray with an arrow rising out of it.
        QPainterPath tray;
        tray.moveTo(4, 15);
        tray.lineTo(4, 20);
        tray.lineTo(20, 20);
        tray.lineTo(20, 15);
        p.drawPath(tray);
        p.drawLine(QPointF(12, 16), QPointF(12, 4));
        QPainterPath head;
        head.moveTo(7, 9);
        head.lineTo(12, 4);
        head.lineTo(17, 9);
        p.drawPath(head);
        break;
    }
    case LineIcons::Kind::QrScanner: {
        // The four corners of a viewfinder, a scan line across, and a small code inside.
        const qreal a = 3, b = 8, c = 16, d = 21;
        // One path holds four separate strokes, clockwise from the top left; the first runs (3,8),
        // (3,3), (8,3).
        QPainterPath corners;
        corners.moveTo(a, b);
        corners.lineTo(a, a);
        corners.lineTo(b, a);
        corners.moveTo(c, a);
        corners.lineTo(d, a);
        corners.lineTo(d, b);
        corners.moveTo(d, c);
        corners.lineTo(d, d);
        corners.lineTo(c, d);
        corners.moveTo(b, d);
        corners.lineTo(a, d);
        corners.lineTo(a, c);
        p.drawPath(corners);
        p.drawLine(QPointF(6, 12), QPointF(18, 12));
        p.drawRect(QRectF(8, 7, 3, 3));
        p.drawRect(QRectF(13, 14, 3, 3));
        break;
    }
    case LineIcons::Kind::Info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        // With the round cap a point becomes a dot as wide as the pen, from 6.5 to 8.5, clear of
        // the stem below.
        p.drawPoint(QPointF(12, 7.5));
        break;
    }
}

}  // namespace

QPixmap LineIcons::pixmap(Kind kind, int size, const QColor& color, qreal devicePixelRatio) {
    const qreal ratio = qMax<qreal>(1.0, devicePixelRatio);
    // The pixmap holds device pixels while the painter works in logical ones: size 24 at ratio 2
    // gives 48 × 48 pixels, still drawn as 24 × 24. The ratio must be set before the painter
    // opens.
    QPixmap pm(QSize(size, size) * ratio);
    pm.setDevicePixelRatio(ratio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen scales too: at size 48 the 2-unit stroke is 4 logical pixels wide.
    p.scale(size / 24.0, size / 24.0);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    draw(p, kind);
    return pm;
}

QIcon LineIcons::icon(Kind kind, const QColor& color) {
    QIcon icon;
    // At ratio 2 these are 32, 48, 64 and 96 device pixels, for QIcon to choose from.
    for (int size : {16, 24, 32, 48}) icon.addPixmap(pixmap(kind, size, color, 2.0));
    return icon;
}

}  // namespace vorel
