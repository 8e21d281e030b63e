/*
 * Paints line icons with QPainter and hands them out as pixmaps, icons, labels or inline HTML
 * images. A request not answered by a table of finished results reaches paintedIconPixmap, which
 * prepares a painter and calls draw. The switch in draw knows part of the kinds and passes the
 * others down a chain: drawMore, drawBrowser, drawControls, drawChatActions. Shapes are written as
 * fractions of a square canvas and rely on the pen, empty brush and scale set before draw. Colours
 * are baked in while painting, so a widget keeps its old colour until it is given a new icon. The
 * two static tables have no lock and QPixmap belongs to the GUI thread, so call from there.
 */
#include "core/ui/painted_icon.h"

#include "core/theme/color_scheme.h"
#include "core/ui/app_theme.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

#include <initializer_list>

namespace vorel {

namespace {

// Side of the square canvas in painter units, not the final pixel size: paintedIconPixmap scales
// by size / kSize. The pen width is a fraction of it too, so strokes keep their proportion to the
// shape at other sizes.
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

// A five-pointed star.
QPainterPath starPath(double s) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        // Starts at -90 degrees, which is straight up because y grows downwards.
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double r = (i % 2 ? 0.17 : 0.38) * s;
        // The centre sits at 0.53 rather than 0.5 because a five-pointed star reaches less far
        // down than up. The top tip is at 0.53 - 0.38 = 0.15, and the two lower tips are at 0.53 +
        // 0.38 * cos(36°), about 0.84, so the margins above and below come out nearly equal.
        const QPointF pt(s * 0.5 + r * std::cos(a), s * 0.53 + r * std::sin(a));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}

// A cloud's outline.
QPainterPath cloudPath(double s) {
    QPainterPath path;
    path.moveTo(s * 0.28, s * 0.74);
    path.cubicTo(s * 0.1, s * 0.74, s * 0.1, s * 0.5, s * 0.28, s * 0.5);
    path.cubicTo(s * 0.28, s * 0.28, s * 0.58, s * 0.2, s * 0.66, s * 0.42);
    path.cubicTo(s * 0.9, s * 0.4, s * 0.92, s * 0.74, s * 0.72, s * 0.74);
    path.closeSubpath();
    return path;
}

// Declared ahead because each function in the chain calls the next one, which is defined further
// down. A kind with a case in two of the functions compiles without complaint, and the one earlier
// in the chain wins.
void drawBrowser(QPainter& p, PaintedIcon kind, double s);
void drawControls(QPainter& p, PaintedIcon kind, double s);
void drawChatActions(QPainter& p, PaintedIcon kind, double s);

// Second link of the chain, reached from the default case of draw. The painter arrives in the
// state draw was given, and s is the canvas side by which the fractions are multiplied.
void drawMore(QPainter& p, PaintedIcon kind, double s) {
    switch (kind) {
    case PaintedIcon::home:
        polyline(p, s, {{0.15, 0.48}, {0.5, 0.17}, {0.85, 0.48}});
        polyline(p, s, {{0.25, 0.4}, {0.25, 0.83}, {0.75, 0.83}, {0.75, 0.4}});
        polyline(p, s, {{0.42, 0.83}, {0.42, 0.6}, {0.58, 0.6}, {0.58, 0.83}});
        break;
    case PaintedIcon::openInFull:
        // Two arrows pointing to opposite corners.
        polyline(p, s, {{0.56, 0.2}, {0.8, 0.2}, {0.8, 0.44}});
        p.drawLine(QPointF(s * 0.8, s * 0.2), QPointF(s * 0.56, s * 0.44));
        polyline(p, s, {{0.2, 0.56}, {0.2, 0.8}, {0.44, 0.8}});
        p.drawLine(QPointF(s * 0.2, s * 0.8), QPointF(s * 0.44, s * 0.56));
        break;
    case PaintedIcon::list:
        for (double y : {0.3, 0.5, 0.7}) {
            // A point drawn with the round-capped pen becomes a dot as wide as the stroke, 48 *
            // 0.08 = 3.84 canvas units. With a flat cap the bullets, and the dots of other icons,
            // would look different.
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
    case PaintedIcon::heart:
    case PaintedIcon::heartFilled: {
        QPainterPath path;
        // The outline starts at the bottom tip, climbs the left lobe to the notch at (0.5, 0.32)
        // and returns down the right lobe. The right half mirrors the left, x becoming 1 - x (0.12
        // and 0.88, 0.3 and 0.7), so edit both halves together.
        path.moveTo(s * 0.5, s * 0.82);
        path.cubicTo(s * 0.12, s * 0.55, s * 0.1, s * 0.3, s * 0.3, s * 0.22);
        path.cubicTo(s * 0.4, s * 0.18, s * 0.47, s * 0.24, s * 0.5, s * 0.32);
        path.cubicTo(s * 0.53, s * 0.24, s * 0.6, s * 0.18, s * 0.7, s * 0.22);
        path.cubicTo(s * 0.9, s * 0.3, s * 0.88, s * 0.55, s * 0.5, s * 0.82);
        // The brush has to be set before drawPath to have an effect. It is not reset afterwards,
        // which is fine because a painter draws one icon and is then ended.
        if (kind == PaintedIcon::heartFilled) p.setBrush(p.pen().color());
        p.drawPath(path);
        break;
    }
    case PaintedIcon::chatBubble:
        // The tail's two upper ends lie at y 0.7, exactly the bubble's lower edge (0.18 + 0.52),
        // so the tail joins the frame without a gap.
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
        // QPainter::drawArc counts in sixteenths of a degree, counter-clockwise from three
        // o'clock, hence the factor 16. From 200 degrees over 140 the arc passes through 270, the
        // bottom, and so draws a smile.
        p.drawArc(QRectF(s * 0.4, s * 0.56, s * 0.2, s * 0.12), 200 * 16, 140 * 16);
        break;
    }
    case PaintedIcon::book:
        polyline(p, s, {{0.5, 0.28}, {0.5, 0.8}});
        // The left page starts at the top of the spine and ends at its foot; the next line is its
        // mirror image, 0.32 becoming 0.68 and 0.14 becoming 0.86.
        polyline(p, s, {{0.5, 0.28}, {0.32, 0.22}, {0.14, 0.24}, {0.14, 0.76}, {0.32, 0.74}, {0.5, 0.8}});
        polyline(p, s, {{0.5, 0.28}, {0.68, 0.22}, {0.86, 0.24}, {0.86, 0.76}, {0.68, 0.74}, {0.5, 0.8}});
        break;
    case PaintedIcon::puzzle:
        polyline(p, s, {{0.2, 0.3}, {0.4, 0.3}});
        // A negative span runs clockwise: from the left end over the top to the right end, giving
        // a knob that bulges up from the top edge. The arc's ends lie 0.02 above the neighbouring
        // lines, about one canvas unit, which the 3.84 wide stroke covers.
        p.drawArc(QRectF(s * 0.4, s * 0.2, s * 0.16, s * 0.16), 180 * 16, -180 * 16);
        polyline(p, s, {{0.56, 0.3}, {0.76, 0.3}, {0.76, 0.48}});
        // Runs clockwise from the top through the right to the bottom of its box, a knob on the
        // right edge. Its ends, (0.76, 0.48) and (0.76, 0.64), are where the lines before and
        // after it stop and resume.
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
        // The lower half of an ellipse centred at y 0.46, where the straight sides end. Its lowest
        // point is at 0.22 + 0.48 = 0.7, and the cord starts there, so these numbers have to move
        // together.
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
        // The handle stops on the ring at its lower left: 0.7 is close to cos 45°, so the end is
        // about r away from the centre, opposite the opening.
        p.drawLine(QPointF(s * 0.18, s * 0.82), c + QPointF(-r * 0.7, r * 0.7));
        // Starts at 75 degrees and sweeps 300, ending at 375, which is 15. The gap from 15 to 75
        // degrees is centred on 45, the upper right.
        p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 75 * 16, 300 * 16);
        // Turns an angle and a fraction of the radius into a point, using the same
        // counter-clockwise degrees as drawArc. The sine is negated because y grows downwards. The
        // jaws use it to run from the gap's ends, at 75 and 15 degrees, inwards to 0.35 of the
        // radius.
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
    case PaintedIcon::cloud:
        p.drawPath(cloudPath(s));
        break;
    case PaintedIcon::apps:
        for (double x : {0.3, 0.7})
            for (double y : {0.3, 0.7})
                p.drawRoundedRect(QRectF(s * (x - 0.12), s * (y - 0.12), s * 0.24, s * 0.24), 2, 2);
        break;
    case PaintedIcon::compass: {
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.36, s * 0.36);
        QPainterPath needle;
        // A thin rhombus, symmetric about the centre, whose long axis runs from the upper right to
        // the lower left.
        needle.moveTo(s * 0.64, s * 0.36);
        needle.lineTo(s * 0.56, s * 0.56);
        needle.lineTo(s * 0.36, s * 0.64);
        needle.lineTo(s * 0.44, s * 0.44);
        needle.closeSubpath();
        p.drawPath(needle);
        break;
    }
    case PaintedIcon::person: {
        p.drawEllipse(QPointF(s * 0.5, s * 0.34), s * 0.15, s * 0.15);
        QPainterPath body;
        body.moveTo(s * 0.2, s * 0.84);
        body.cubicTo(s * 0.22, s * 0.58, s * 0.78, s * 0.58, s * 0.8, s * 0.84);
        p.drawPath(body);
        break;
    }
    case PaintedIcon::stop:
        p.drawRoundedRect(QRectF(s * 0.28, s * 0.28, s * 0.44, s * 0.44), s * 0.05, s * 0.05);
        break;
    case PaintedIcon::arrowUp:
    case PaintedIcon::arrowDown: {
        // Both directions share the shaft; the heads mirror each other about y 0.5, with 0.4
        // turning into 0.6 and 0.18 into 0.82.
        const bool up = kind == PaintedIcon::arrowUp;
        p.drawLine(QPointF(s * 0.5, s * 0.18), QPointF(s * 0.5, s * 0.82));
        if (up)
            polyline(p, s, {{0.28, 0.4}, {0.5, 0.18}, {0.72, 0.4}});
        else
            polyline(p, s, {{0.28, 0.6}, {0.5, 0.82}, {0.72, 0.6}});
        break;
    }
    case PaintedIcon::video: {
        p.drawRoundedRect(QRectF(s * 0.14, s * 0.28, s * 0.5, s * 0.44), s * 0.06, s * 0.06);
        polyline(p, s, {{0.64, 0.44}, {0.86, 0.3}, {0.86, 0.7}, {0.64, 0.56}});
        break;
    }
    default:
        drawBrowser(p, kind, s);
        break;
    }
}

// The browser's icons.
void drawBrowser(QPainter& p, PaintedIcon kind, double s) {
    // Declared before the switch because C++ does not allow a jump to a case label past an
    // initialised local in the same scope. Cases that need locals of their own wrap themselves in
    // braces for the same reason.
    QPainterPath path;
    switch (kind) {
    case PaintedIcon::forward:
        p.drawLine(QPointF(s * 0.22, s * 0.5), QPointF(s * 0.78, s * 0.5));
        polyline(p, s, {{0.55, 0.27}, {0.78, 0.5}, {0.55, 0.73}});
        break;
    case PaintedIcon::refresh:
        // Most of a circle with an arrow head at its open end.
        path.arcMoveTo(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6), 60);
        path.arcTo(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6), 60, 300);
        p.drawPath(path);
        polyline(p, s, {{0.62, 0.14}, {0.66, 0.25}, {0.78, 0.2}});
        break;
    case PaintedIcon::bookmark:
        polyline(p, s, {{0.28, 0.15}, {0.72, 0.15}, {0.72, 0.85}, {0.5, 0.68}, {0.28, 0.85}, {0.28, 0.15}});
        break;
    case PaintedIcon::history:
        path.arcMoveTo(QRectF(s * 0.2, s * 0.18, s * 0.64, s * 0.64), 200);
        // Sweeps clockwise from 200 degrees and leaves a gap of 40 at the lower left. The start is
        // at about (0.22, 0.61), where the tip of the arrow head drawn below sits. The last
        // polyline forms the clock hands, meeting near the arc's centre (0.52, 0.5).
        path.arcTo(QRectF(s * 0.2, s * 0.18, s * 0.64, s * 0.64), 200, -320);
        p.drawPath(path);
        polyline(p, s, {{0.1, 0.48}, {0.2, 0.6}, {0.3, 0.48}});
        polyline(p, s, {{0.52, 0.32}, {0.52, 0.52}, {0.64, 0.6}});
        break;
    case PaintedIcon::globe:
        p.drawEllipse(QRectF(s * 0.15, s * 0.15, s * 0.7, s * 0.7));
        // A narrow ellipse of the same height inside the circle reads as a pair of meridians, and
        // the line below is the equator.
        p.drawEllipse(QRectF(s * 0.36, s * 0.15, s * 0.28, s * 0.7));
        p.drawLine(QPointF(s * 0.15, s * 0.5), QPointF(s * 0.85, s * 0.5));
        break;
    case PaintedIcon::dragHandle:
        for (double y : {0.38, 0.62}) p.drawLine(QPointF(s * 0.2, s * y), QPointF(s * 0.8, s * y));
        break;
    case PaintedIcon::searchOff:
        p.drawEllipse(QRectF(s * 0.18, s * 0.18, s * 0.42, s * 0.42));
        p.drawLine(QPointF(s * 0.52, s * 0.52), QPointF(s * 0.8, s * 0.8));
        p.drawLine(QPointF(s * 0.12, s * 0.12), QPointF(s * 0.88, s * 0.88));
        break;
    case PaintedIcon::keyboardReturn:
        polyline(p, s, {{0.78, 0.25}, {0.78, 0.6}, {0.22, 0.6}});
        polyline(p, s, {{0.4, 0.42}, {0.22, 0.6}, {0.4, 0.78}});
        break;
    case PaintedIcon::circle:
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.36, s * 0.36);
        break;
    case PaintedIcon::toggleOn:
    case PaintedIcon::toggleOff: {
        // A rounded track with its knob at the end that says the state; filled when on.
        const bool on = kind == PaintedIcon::toggleOn;
        // The corner radius 0.2 is half the track's height of 0.4, so the ends are full half
        // circles.
        p.drawRoundedRect(QRectF(s * 0.1, s * 0.3, s * 0.8, s * 0.4), s * 0.2, s * 0.2);
        // Set after the track is drawn, so the track stays hollow and just the knob is filled.
        if (on) p.setBrush(p.pen().color());
        p.drawEllipse(QPointF(s * (on ? 0.7 : 0.3), s * 0.5), s * 0.12, s * 0.12);
        break;
    }
    default:
        drawControls(p, kind, s);
        break;
    }
}

// Controls of forms, lists and the input box.
void drawControls(QPainter& p, PaintedIcon kind, double s) {
    QPainterPath path;
    switch (kind) {
    case PaintedIcon::starOutline:
        p.drawPath(starPath(s));
        break;
    case PaintedIcon::send:
        // A paper plane pointing right.
        polyline(p, s, {{0.16, 0.2}, {0.86, 0.5}, {0.16, 0.8}, {0.26, 0.5}, {0.16, 0.2}});
        p.drawLine(QPointF(s * 0.26, s * 0.5), QPointF(s * 0.54, s * 0.5));
        break;
    case PaintedIcon::radioOn:
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.32, s * 0.32);
        // Comes after the outer ring on purpose: setting the brush earlier would fill the ring and
        // hide the inner dot.
        p.setBrush(p.pen().color());
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.14, s * 0.14);
        break;
    case PaintedIcon::radioOff:
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.32, s * 0.32);
        break;
    case PaintedIcon::volume:
        // A speaker with two sound waves.
        polyline(p, s, {{0.14, 0.4}, {0.28, 0.4}, {0.46, 0.22}, {0.46, 0.78}, {0.28, 0.6}, {0.14, 0.6}, {0.14, 0.4}});
        // Both waves run from -60 to +60 degrees, so they open towards the speaker on the left.
        // Their boxes share the left edge 0.46 and the centre height 0.5; only the size differs.
        p.drawArc(QRectF(s * 0.46, s * 0.36, s * 0.2, s * 0.28), -60 * 16, 120 * 16);
        p.drawArc(QRectF(s * 0.46, s * 0.24, s * 0.38, s * 0.52), -60 * 16, 120 * 16);
        break;
    case PaintedIcon::key:
        p.drawEllipse(QPointF(s * 0.32, s * 0.5), s * 0.14, s * 0.14);
        p.drawLine(QPointF(s * 0.46, s * 0.5), QPointF(s * 0.86, s * 0.5));
        p.drawLine(QPointF(s * 0.74, s * 0.5), QPointF(s * 0.74, s * 0.64));
        p.drawLine(QPointF(s * 0.84, s * 0.5), QPointF(s * 0.84, s * 0.62));
        break;
    case PaintedIcon::minus:
        p.drawLine(QPointF(s * 0.22, s * 0.5), QPointF(s * 0.78, s * 0.5));
        break;
    case PaintedIcon::undo:
        // An arrow curling back to the left.
        path.moveTo(s * 0.3, s * 0.42);
        path.lineTo(s * 0.62, s * 0.42);
        path.cubicTo(s * 0.86, s * 0.42, s * 0.86, s * 0.78, s * 0.62, s * 0.78);
        path.lineTo(s * 0.4, s * 0.78);
        p.drawPath(path);
        polyline(p, s, {{0.42, 0.26}, {0.26, 0.42}, {0.42, 0.58}});
        break;
    case PaintedIcon::cloudDone:
        p.drawPath(cloudPath(s));
        polyline(p, s, {{0.38, 0.56}, {0.47, 0.64}, {0.62, 0.48}});
        break;
    case PaintedIcon::save:
        // The disk's outline with a cut corner, its shutter at the top and its label below.
        polyline(p, s, {{0.18, 0.18}, {0.68, 0.18}, {0.82, 0.32}, {0.82, 0.82}, {0.18, 0.82}, {0.18, 0.18}});
        polyline(p, s, {{0.32, 0.18}, {0.32, 0.36}, {0.62, 0.36}, {0.62, 0.18}});
        // The label's lower edge is 0.54 + 0.28 = 0.82, the bottom of the disk, so the two lines
        // coincide.
        p.drawRect(QRectF(s * 0.3, s * 0.54, s * 0.4, s * 0.28));
        break;
    case PaintedIcon::call:
        // A handset: the ear and mouth pieces joined by a curved grip.
        path.moveTo(s * 0.24, s * 0.16);
        path.lineTo(s * 0.38, s * 0.3);
        path.lineTo(s * 0.3, s * 0.42);
        path.cubicTo(s * 0.38, s * 0.56, s * 0.44, s * 0.62, s * 0.58, s * 0.7);
        path.lineTo(s * 0.7, s * 0.62);
        path.lineTo(s * 0.84, s * 0.76);
        path.lineTo(s * 0.74, s * 0.86);
        path.cubicTo(s * 0.42, s * 0.82, s * 0.18, s * 0.58, s * 0.14, s * 0.26);
        path.closeSubpath();
        p.drawPath(path);
        break;
    case PaintedIcon::callEnd:
        // The handset lying down.
        path.moveTo(s * 0.12, s * 0.62);
        path.cubicTo(s * 0.12, s * 0.36, s * 0.88, s * 0.36, s * 0.88, s * 0.62);
        path.lineTo(s * 0.7, s * 0.66);
        path.lineTo(s * 0.66, s * 0.54);
        path.cubicTo(s * 0.56, s * 0.5, s * 0.44, s * 0.5, s * 0.34, s * 0.54);
        path.lineTo(s * 0.3, s * 0.66);
        path.closeSubpath();
        p.drawPath(path);
        break;
    case PaintedIcon::microphone:
        // The radius 0.12 is half the width of 0.24, which turns the rectangle into a capsule.
        p.drawRoundedRect(QRectF(s * 0.38, s * 0.12, s * 0.24, s * 0.44), s * 0.12, s * 0.12);
        path.arcMoveTo(QRectF(s * 0.26, s * 0.26, s * 0.48, s * 0.44), 180);
        // From the left, counter-clockwise through the bottom to the right: the cradle under the
        // capsule. Its lowest point is 0.26 + 0.44 = 0.7, where the stand begins.
        path.arcTo(QRectF(s * 0.26, s * 0.26, s * 0.48, s * 0.44), 180, 180);
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.5, s * 0.7), QPointF(s * 0.5, s * 0.86));
        p.drawLine(QPointF(s * 0.36, s * 0.86), QPointF(s * 0.64, s * 0.86));
        break;
    default:
        drawChatActions(p, kind, s);
        break;
    }
}

// The chat page's action icons.
void drawChatActions(QPainter& p, PaintedIcon kind, double s) {
    QPainterPath path;
    switch (kind) {
    case PaintedIcon::atSign:
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.12, s * 0.12);
        path.moveTo(s * 0.62, s * 0.38);
        path.lineTo(s * 0.62, s * 0.56);
        // The curve ends at (0.8, 0.5), the three o'clock point of the box used by arcTo below.
        // The arc therefore continues the stroke without an extra line, and no arcMoveTo is wanted
        // here, since it would split the stroke. The sweep of 300 degrees leaves the ring open at
        // the lower right.
        path.cubicTo(s * 0.62, s * 0.68, s * 0.8, s * 0.68, s * 0.8, s * 0.5);
        path.arcTo(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6), 0, 300);
        p.drawPath(path);
        break;
    case PaintedIcon::windowMinimize:
        p.drawLine(QPointF(s * 0.27, s * 0.62), QPointF(s * 0.73, s * 0.62));
        break;
    case PaintedIcon::windowMaximize:
        p.drawRect(QRectF(s * 0.28, s * 0.28, s * 0.44, s * 0.44));
        break;
    case PaintedIcon::windowRestore:
        // The window drawn smaller, with a second one behind it.
        p.drawRect(QRectF(s * 0.26, s * 0.38, s * 0.36, s * 0.36));
        // Icons are outlines and do not cover what is behind them, so only the visible part of the
        // rear window is drawn. It starts on the front window's top edge at (0.38, 0.38) and ends
        // on its right edge at (0.62, 0.62).
        polyline(p, s, {{0.38, 0.38}, {0.38, 0.26}, {0.74, 0.26}, {0.74, 0.62}, {0.62, 0.62}});
        break;
    case PaintedIcon::stopCircle:
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.36, s * 0.36);
        p.drawRect(QRectF(s * 0.38, s * 0.38, s * 0.24, s * 0.24));
        break;
    case PaintedIcon::bug:
        // An insect: a body, a head and three legs on each side.
        p.drawEllipse(QRectF(s * 0.34, s * 0.34, s * 0.32, s * 0.46));
        p.drawArc(QRectF(s * 0.38, s * 0.18, s * 0.24, s * 0.24), 0, 180 * 16);
        for (double y : {0.44, 0.57, 0.7}) {
            // The outer end of a leg is 0.04 higher than the end at the body, so the legs slant
            // upwards on both sides.
            p.drawLine(QPointF(s * 0.34, s * y), QPointF(s * 0.18, s * (y - 0.04)));
            p.drawLine(QPointF(s * 0.66, s * y), QPointF(s * 0.82, s * (y - 0.04)));
        }
        p.drawLine(QPointF(s * 0.5, s * 0.4), QPointF(s * 0.5, s * 0.78));
        break;
    case PaintedIcon::volumeOff:
        // The speaker muted: a cross where the sound waves would be.
        polyline(p, s, {{0.14, 0.4}, {0.28, 0.4}, {0.46, 0.22}, {0.46, 0.78}, {0.28, 0.6}, {0.14, 0.6}, {0.14, 0.4}});
        p.drawLine(QPointF(s * 0.6, s * 0.38), QPointF(s * 0.84, s * 0.62));
        p.drawLine(QPointF(s * 0.84, s * 0.38), QPointF(s * 0.6, s * 0.62));
        break;
    case PaintedIcon::feedback:
        // A speech bubble holding an exclamation mark.
        path.addRoundedRect(QRectF(s * 0.16, s * 0.16, s * 0.68, s * 0.54), s * 0.1, s * 0.1);
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.28, s * 0.7), QPointF(s * 0.2, s * 0.86));
        p.drawLine(QPointF(s * 0.2, s * 0.86), QPointF(s * 0.44, s * 0.7));
        p.drawLine(QPointF(s * 0.5, s * 0.28), QPointF(s * 0.5, s * 0.48));
        p.drawPoint(QPointF(s * 0.5, s * 0.59));
        break;
    default:
        break;
    }
}

// First link of the chain. Expects a painter scaled so that kSize units cover the icon, with a
// round-capped pen in the icon's colour and no brush. Cases may leave a brush set behind them, so
// the painter has to be prepared again before another icon is drawn with it.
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
        // The handle begins just outside the lens: 0.58 is 0.15 from the centre on both axes, a
        // distance of about 0.21 against the radius of 0.2.
        p.drawLine(QPointF(s * 0.58, s * 0.58), QPointF(s * 0.8, s * 0.8));
        break;
    case PaintedIcon::more:
        p.setBrush(p.pen().color());
        // The pen outlines the filled dots and makes them larger: radius 48 * 0.05 = 2.4 plus half
        // the stroke, 1.92, gives 4.32 canvas units.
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
        // The rear sheet is just its left and top edges, since the front sheet is not filled and
        // would not hide the rest.
        path.moveTo(s * 0.24, s * 0.66);
        path.lineTo(s * 0.24, s * 0.2);
        path.lineTo(s * 0.6, s * 0.2);
        p.drawPath(path);
        break;
    case PaintedIcon::restore:
        // Runs from twelve o'clock counter-clockwise through the left and bottom to three o'clock,
        // leaving the upper right quarter open. The arrow's tip (0.5, 0.24) sits on the arc's
        // start.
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
        // A second moveTo starts a new subpath, so the tray and the arrow head go out in one
        // drawPath without a line between them. Other cases below use the same trick.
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
        // A lid with its handle over a tapering bin with two grooves.
        p.drawLine(QPointF(s * 0.2, s * 0.27), QPointF(s * 0.8, s * 0.27));
        path.moveTo(s * 0.4, s * 0.27);
        path.lineTo(s * 0.4, s * 0.17);
        path.lineTo(s * 0.6, s * 0.17);
        path.lineTo(s * 0.6, s * 0.27);
        path.moveTo(s * 0.28, s * 0.27);
        path.lineTo(s * 0.32, s * 0.83);
        path.lineTo(s * 0.68, s * 0.83);
        path.lineTo(s * 0.72, s * 0.27);
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.44, s * 0.4), QPointF(s * 0.44, s * 0.7));
        p.drawLine(QPointF(s * 0.56, s * 0.4), QPointF(s * 0.56, s * 0.7));
        break;
    case PaintedIcon::edit:
        // A pencil lying from the lower left to the upper right.
        path.moveTo(s * 0.2, s * 0.8);
        path.lineTo(s * 0.23, s * 0.64);
        path.lineTo(s * 0.62, s * 0.25);
        path.lineTo(s * 0.75, s * 0.38);
        path.lineTo(s * 0.36, s * 0.77);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.54, s * 0.33), QPointF(s * 0.67, s * 0.46));
        break;
    case PaintedIcon::lockOpen:
        p.drawRoundedRect(QRectF(s * 0.25, s * 0.46, s * 0.5, s * 0.38), s * 0.05, s * 0.05);
        // The shackle swung open to the right.
        path.moveTo(s * 0.37, s * 0.46);
        path.lineTo(s * 0.37, s * 0.3);
        // Half a circle, clockwise from the left over the top. It begins at (0.37, 0.28), and
        // arcTo joins it to the current point at 0.3 by itself. The right leg then stops at 0.33,
        // well above the body's top at 0.46, and that gap is what makes the lock look open.
        path.arcTo(QRectF(s * 0.37, s * 0.12, s * 0.32, s * 0.32), 180, -180);
        path.lineTo(s * 0.69, s * 0.33);
        p.drawPath(path);
        p.drawPoint(QPointF(s * 0.5, s * 0.65));
        break;
    case PaintedIcon::checkCircle:
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.36, s * 0.36);
        path.moveTo(s * 0.34, s * 0.5);
        path.lineTo(s * 0.45, s * 0.61);
        path.lineTo(s * 0.66, s * 0.4);
        p.drawPath(path);
        break;
    case PaintedIcon::checklist:
        // Two ticked lines and one plain line.
        for (double y : {0.3, 0.55}) {
            QPainterPath tick;
            tick.moveTo(s * 0.16, s * y);
            tick.lineTo(s * 0.23, s * (y + 0.07));
            tick.lineTo(s * 0.35, s * (y - 0.06));
            p.drawPath(tick);
            p.drawLine(QPointF(s * 0.46, s * y), QPointF(s * 0.84, s * y));
        }
        p.drawLine(QPointF(s * 0.46, s * 0.8), QPointF(s * 0.84, s * 0.8));
        break;
    case PaintedIcon::clearAll:
        // Three lines stepping to the right, as a list being swept away.
        p.drawLine(QPointF(s * 0.16, s * 0.3), QPointF(s * 0.66, s * 0.3));
        p.drawLine(QPointF(s * 0.25, s * 0.5), QPointF(s * 0.75, s * 0.5));
        p.drawLine(QPointF(s * 0.34, s * 0.7), QPointF(s * 0.84, s * 0.7));
        break;
    case PaintedIcon::link:
        // Two rounded links crossing at an angle.
        p.save();
        p.translate(s * 0.5, s * 0.5);
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-s * 0.4, -s * 0.12, s * 0.42, s * 0.24), s * 0.12, s * 0.12);
        p.drawRoundedRect(QRectF(-s * 0.02, -s * 0.12, s * 0.42, s * 0.24), s * 0.12, s * 0.12);
        p.restore();
        break;
    case PaintedIcon::description:
        // A sheet with a folded corner and lines of text.
        path.moveTo(s * 0.25, s * 0.14);
        path.lineTo(s * 0.58, s * 0.14);
        path.lineTo(s * 0.75, s * 0.31);
        path.lineTo(s * 0.75, s * 0.86);
        path.lineTo(s * 0.25, s * 0.86);
        path.closeSubpath();
        // closeSubpath has finished the sheet, and this moveTo begins the fold's crease as a
        // separate, open stroke.
        path.moveTo(s * 0.58, s * 0.14);
        path.lineTo(s * 0.58, s * 0.31);
        path.lineTo(s * 0.75, s * 0.31);
        p.drawPath(path);
        for (double y : {0.5, 0.63, 0.76}) p.drawLine(QPointF(s * 0.35, s * y), QPointF(s * 0.65, s * y));
        break;
    case PaintedIcon::expandMore:
    case PaintedIcon::expandLess: {
        // With y growing downwards, a tip at 0.62 below ends at 0.4 points down, and a tip at 0.38
        // above ends at 0.6 points up.
        const double tip = kind == PaintedIcon::expandMore ? 0.62 : 0.38;
        const double ends = kind == PaintedIcon::expandMore ? 0.4 : 0.6;
        path.moveTo(s * 0.27, s * ends);
        path.lineTo(s * 0.5, s * tip);
        path.lineTo(s * 0.73, s * ends);
        p.drawPath(path);
        break;
    }
    case PaintedIcon::fileDownload:
        // A tray with an arrow going down into it.
        path.moveTo(s * 0.17, s * 0.62);
        path.lineTo(s * 0.17, s * 0.83);
        path.lineTo(s * 0.83, s * 0.83);
        path.lineTo(s * 0.83, s * 0.62);
        path.moveTo(s * 0.29, s * 0.47);
        path.lineTo(s * 0.5, s * 0.67);
        path.lineTo(s * 0.71, s * 0.47);
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.5, s * 0.17), QPointF(s * 0.5, s * 0.67));
        break;
    case PaintedIcon::image:
    case PaintedIcon::brokenImage:
        // A framed landscape: a sun over two hills; the broken one has a crack through the frame.
        p.drawRoundedRect(QRectF(s * 0.15, s * 0.2, s * 0.7, s * 0.6), s * 0.06, s * 0.06);
        p.drawEllipse(QPointF(s * 0.36, s * 0.38), s * 0.06, s * 0.06);
        path.moveTo(s * 0.2, s * 0.72);
        path.lineTo(s * 0.42, s * 0.5);
        path.lineTo(s * 0.56, s * 0.63);
        path.lineTo(s * 0.66, s * 0.53);
        path.lineTo(s * 0.8, s * 0.68);
        p.drawPath(path);
        if (kind == PaintedIcon::brokenImage) {
            QPainterPath crack;
            // The crack runs from 0.12 to 0.88, beyond the frame's 0.2 and 0.8, so that it cuts
            // through both the upper and the lower edge.
            crack.moveTo(s * 0.62, s * 0.12);
            crack.lineTo(s * 0.52, s * 0.36);
            crack.lineTo(s * 0.64, s * 0.46);
            crack.lineTo(s * 0.54, s * 0.88);
            p.save();
            // Clear mode erases pixels to transparent instead of painting, so the crack has to
            // come after the frame, sun and hills. The pen's colour does not matter here, only its
            // width: 48 * 0.16 = 7.68 units, twice the normal stroke. restore brings back the
            // normal mode and pen.
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            p.setPen(QPen(Qt::transparent, s * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPath(crack);
            p.restore();
        }
        break;
    case PaintedIcon::magicWand:
        // A wand with a star at its tip and two sparks.
        p.drawLine(QPointF(s * 0.18, s * 0.82), QPointF(s * 0.58, s * 0.42));
        p.drawLine(QPointF(s * 0.68, s * 0.16), QPointF(s * 0.68, s * 0.36));
        p.drawLine(QPointF(s * 0.58, s * 0.26), QPointF(s * 0.78, s * 0.26));
        p.drawLine(QPointF(s * 0.84, s * 0.46), QPointF(s * 0.84, s * 0.58));
        p.drawLine(QPointF(s * 0.78, s * 0.52), QPointF(s * 0.9, s * 0.52));
        p.drawLine(QPointF(s * 0.3, s * 0.14), QPointF(s * 0.3, s * 0.26));
        p.drawLine(QPointF(s * 0.24, s * 0.2), QPointF(s * 0.36, s * 0.2));
        break;
    case PaintedIcon::sparkle: {
        // A four-pointed star with a small one beside it.
        const auto star = [&path](QPointF c, double r) {
            path.moveTo(c.x(), c.y() - r);
            path.quadTo(c, QPointF(c.x() + r, c.y()));
            path.quadTo(c, QPointF(c.x(), c.y() + r));
            path.quadTo(c, QPointF(c.x() - r, c.y()));
            path.quadTo(c, QPointF(c.x(), c.y() - r));
        };
        star(QPointF(s * 0.42, s * 0.55), s * 0.3);
        star(QPointF(s * 0.76, s * 0.24), s * 0.13);
        p.drawPath(path);
        break;
    }
    case PaintedIcon::settings: {
        // A cog: a ring with eight teeth around a hole.
        const QPointF c(s * 0.5, s * 0.5);
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            // A tooth runs from 0.27 to 0.38 while the ring has radius 0.25. Half a stroke is
            // 0.04, so ring and tooth overlap and no gap shows between them.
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
        p.setBrush(p.pen().color());
        p.drawPath(starPath(s));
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
    case PaintedIcon::comment:
        // A rounded speech bubble with its tail at the lower left.
        path.addRoundedRect(QRectF(s * 0.16, s * 0.2, s * 0.68, s * 0.48), s * 0.1, s * 0.1);
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.3, s * 0.68), QPointF(s * 0.24, s * 0.84));
        p.drawLine(QPointF(s * 0.24, s * 0.84), QPointF(s * 0.46, s * 0.68));
        break;
    case PaintedIcon::chevronLeft:
        path.moveTo(s * 0.6, s * 0.27);
        path.lineTo(s * 0.37, s * 0.5);
        path.lineTo(s * 0.6, s * 0.73);
        p.drawPath(path);
        break;
    case PaintedIcon::visibility:
    case PaintedIcon::visibilityOff:
        // An eye: two lids meeting at the corners around the pupil; struck through when hidden.
        path.moveTo(s * 0.1, s * 0.5);
        // A quadratic curve covers half the way to its control point, so the upper lid peaks at
        // (0.5 + 0.12) / 2 = 0.31 and the lower one at 0.69. The pupil of radius 0.12 spans 0.38
        // to 0.62 and so fits between them.
        path.quadTo(s * 0.5, s * 0.12, s * 0.9, s * 0.5);
        path.quadTo(s * 0.5, s * 0.88, s * 0.1, s * 0.5);
        p.drawPath(path);
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.12, s * 0.12);
        if (kind == PaintedIcon::visibilityOff) p.drawLine(QPointF(s * 0.18, s * 0.18), QPointF(s * 0.82, s * 0.82));
        break;
    case PaintedIcon::lock:
        p.drawRoundedRect(QRectF(s * 0.25, s * 0.46, s * 0.5, s * 0.38), s * 0.05, s * 0.05);
        // The shackle closed into the body.
        path.moveTo(s * 0.34, s * 0.46);
        path.lineTo(s * 0.34, s * 0.32);
        // Unlike the open lock, both legs reach the body's top at 0.46. The arc's box is centred
        // at y 0.32, where the left leg ends, so the curve continues from it smoothly.
        path.arcTo(QRectF(s * 0.34, s * 0.16, s * 0.32, s * 0.32), 180, -180);
        path.lineTo(s * 0.66, s * 0.46);
        p.drawPath(path);
        p.drawPoint(QPointF(s * 0.5, s * 0.65));
        break;
    default:
        drawMore(p, kind, s);
        break;
    }
}

}  // namespace

// Returns a pixmap that measures size by size in logical pixels and holds size times the ratio in
// device pixels. An invalid colour stands for the theme's onSurfaceVariant, and a ratio below 1 is
// raised to 1. The result is an implicitly shared copy of the table's entry, so a caller may alter
// it without touching the cached one.
QPixmap paintedIconPixmap(PaintedIcon kind, int size, QColor color, qreal devicePixelRatio) {
    // Resolved before the key is built, so after a theme change the default colour gives a new key
    // instead of finding the old picture.
    if (!color.isValid()) color = AppTheme::scheme().onSurfaceVariant;
    const qreal ratio = qMax<qreal>(1.0, devicePixelRatio);
    // Lists draw the same few icons on every row: each is painted once per size, colour and ratio.
    static QHash<QString, QPixmap> painted;
    // The separators keep different requests apart: without them kind 1 at size 24 and kind 12 at
    // size 4 would start with the same digits. Kind 3 in opaque black at size 24 and ratio 1 gives
    // 3|24|4278190080|1. Anything new that changes the picture has to join the key.
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(int(kind)).arg(size).arg(color.rgba()).arg(ratio);
    if (const auto hit = painted.constFind(key); hit != painted.cend()) return *hit;
    // Bounds the memory by dropping the whole table, not the oldest entry. The check comes before
    // the insert, so the table can reach 513 entries and is emptied on the next miss. Pixmaps
    // already handed out remain valid because they share their data.
    if (painted.size() > 512) painted.clear();
    // Size 24 at ratio 1.5 allocates 36 by 36 device pixels.
    QPixmap pixmap(QSize(size, size) * ratio);
    // Set before the painter is opened, so that the painter works in logical pixels and the scale
    // below need not include the ratio.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined. The transparent fill clears them and provides the
    // alpha channel that the erased crack of brokenImage depends on.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps the 48 unit canvas to the requested size, strokes included. For size 24 the factor is
    // 0.5, and the 3.84 unit pen becomes 1.92 logical pixels wide.
    p.scale(double(size) / kSize, double(size) / kSize);
    p.setPen(QPen(color, kSize * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    draw(p, kind);
    // Painting must be over before the pixmap is copied into the table and returned, since the
    // copies share its data.
    p.end();
    painted.insert(key, pixmap);
    return pixmap;
}

// Wraps one pixmap painted at 48, which QIcon scales down to the size a widget asks for. The
// colour is fixed at this call, so a theme change needs a fresh icon.
QIcon paintedIcon(PaintedIcon kind, QColor color) { return QIcon(paintedIconPixmap(kind, kSize, color)); }

// Turns the button into a pure icon button by removing its text. The size sets how large the icon
// is shown, not how it is painted. The button is used unchecked and must not be null.
void setPaintedIcon(QAbstractButton* button, PaintedIcon kind, int size, QColor color) {
    button->setText(QString());
    button->setIcon(paintedIcon(kind, color));
    button->setIconSize(QSize(size, size));
}

// Returns an img tag with the icon embedded as a base64 PNG, so rich text can show it without a
// file or resource. The colour is part of the text: HTML built earlier keeps its old colour after
// a theme change until it is built again.
QString paintedIconHtml(PaintedIcon kind, int size, QColor color) {
    // Every bubble of a chat asks for the same few marks: each is encoded once.
    static QHash<QString, QString> encoded;
    if (!color.isValid()) color = AppTheme::scheme().onSurfaceVariant;  // the theme's colour of now
    const QString key = QStringLiteral("%1|%2|%3").arg(int(kind)).arg(size).arg(color.rgba());
    if (const auto hit = encoded.constFind(key); hit != encoded.cend()) return *hit;
    // Same scheme as the pixmap table with a smaller limit, as the entries are whole encoded
    // strings: at most 65 entries, then all are dropped.
    if (encoded.size() > 64) encoded.clear();
    // Drawn at twice the size so it stays sharp on high-density screens.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A request for size 16 paints 32 by 32 and shows it at width 16. The PNG bytes land in the
    // array behind the buffer, which has to be open for writing first. The doubled pixmap also
    // enters the pixmap table under its own size.
    paintedIconPixmap(kind, size * 2, color).save(&buffer, "PNG");
    // One arg call replaces both places marked %2, so width and height stay equal. The image data
    // goes in first, which is harmless because base64 contains no percent sign that the second arg
    // could mistake for a marker.
    const QString html = QStringLiteral(
                             "<img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%2\" "
                             "style=\"vertical-align: middle\">")
                             .arg(QString::fromLatin1(png.toBase64()))
                             .arg(size);
    encoded.insert(key, html);
    return html;
}

// The parent owns the label; without one the caller has to delete it, and the ratio falls back to
// 1. The ratio and colour are read once here, so the picture does not follow a later change of
// either.
QLabel* paintedIconLabel(PaintedIcon kind, int size, QWidget* parent, QColor color) {
    auto* label = new QLabel(parent);
    label->setPixmap(paintedIconPixmap(kind, size, color, parent ? parent->devicePixelRatioF() : 1.0));
    label->setFixedSize(size, size);
    return label;
}

// An open section shows a chevron pointing down, a closed one a chevron pointing right. Unlike
// setPaintedIcon it leaves the button's text in place and accepts a null button. It keeps no
// state, so call it again whenever the section opens or closes.
void setDisclosureIcon(QAbstractButton* button, bool open, QColor color) {
    if (!button) return;
    button->setIcon(paintedIcon(open ? PaintedIcon::expandMore : PaintedIcon::chevronRight, color));
    button->setIconSize(QSize(20, 20));
}

}  // namespace vorel
