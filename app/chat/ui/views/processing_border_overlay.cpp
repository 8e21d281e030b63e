#include "chat/ui/views/processing_border_overlay.h"

#include "core/ui/app_theme.h"

#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <algorithm>
#include <cmath>

namespace vorel {

namespace {
// The outline lies 1.5 pixels inside the edge and the widest glow stroke reaches 8.5 pixels
// inside the outline; one more pixel for the antialiased edge, one to spare.
constexpr int kBandWidth = 12;
// The glow changes every fifth step: 24 glow steps a lap.
constexpr int kGlowSteps = ProcessingBorderOverlay::kLapMs / ProcessingBorderOverlay::kStepMs / 5;
// The comet's stroke is 2.2 pixels wide with round ends: it reaches 1.1 pixels beyond the points it
// joins, one more for the antialiased edge. Rounded up to whole pixels only at the end: the comet
// runs 1.5 pixels inside the edge and the row's buttons and field begin 4 pixels inside it, so a
// wider box would repaint a strip of each of them on every step.
constexpr qreal kCometReach = 2.2;
// A step rides along with another paint once half of it is due; the overlay's own next step after
// such a ride waits a quarter step longer than a step.
constexpr int kRideAfterMs = ProcessingBorderOverlay::kStepMs / 2;
constexpr int kAfterRideMs = ProcessingBorderOverlay::kStepMs + ProcessingBorderOverlay::kStepMs / 4;
}  // namespace

ProcessingBorderOverlay::ProcessingBorderOverlay(double cornerRadius, QWidget* parent)
    : QWidget(parent), m_radius(cornerRadius) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    m_clock.start();
    m_sinceStep.start();
    m_tick.setInterval(kStepMs);
    connect(&m_tick, &QTimer::timeout, this, [this] { step(false); });
    m_tick.start();
}

void ProcessingBorderOverlay::step(bool riding) {
    m_sinceStep.restart();
    m_tick.start(riding ? kAfterRideMs : kStepMs);
    setProgress(double(m_clock.elapsed() % kLapMs) / kLapMs);
}

void ProcessingBorderOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_window == window()) return;
    if (m_window) m_window->removeEventFilter(this);
    m_window = window();
    m_window->installEventFilter(this);
}

bool ProcessingBorderOverlay::eventFilter(QObject* watched, QEvent* event) {
    // The window is about to paint what changed: a step marked now is painted in the same pass.
    if (watched == m_window && event->type() == QEvent::UpdateRequest && isVisible() &&
        m_sinceStep.elapsed() >= kRideAfterMs)
        step(true);
    return QWidget::eventFilter(watched, event);
}

void ProcessingBorderOverlay::setProgress(double progress) {
    if (progress == m_progress) return;  // repaint only when the frame changed
    const QRect cometBefore = cometRect();
    m_progress = progress;
    const double glow = std::floor(std::fmod(progress, 1.0) * kGlowSteps) / kGlowSteps;
    if (glow != m_glowProgress) {
        m_glowProgress = glow;
        update(band());
        return;
    }
    update(QRegion(cometBefore).united(cometRect()));
}

QRect ProcessingBorderOverlay::cometRect() {
    prepareOutline();
    if (m_alongOutline.size() < 2) return {};
    const double length = double(m_alongOutline.size() - 1);
    const double head = std::fmod(m_progress, 1.0) * length;
    const double tail = std::max(0.0, head - 36);
    if (head <= tail) return {};
    // The comet joins points of the outline between its tail and head: it lies within their box.
    const size_t from = size_t(std::lround(std::clamp(tail, 0.0, length)));
    const size_t to = size_t(std::lround(std::clamp(head, 0.0, length)));
    // The corners of the points' box (a rectangle of no size is left out of a union, so the box of
    // points cannot be grown as rectangles).
    QPointF low = m_alongOutline[from];
    QPointF high = low;
    for (size_t i = from; i <= to; ++i) {
        const QPointF& pt = m_alongOutline[i];
        low = QPointF(std::min(low.x(), pt.x()), std::min(low.y(), pt.y()));
        high = QPointF(std::max(high.x(), pt.x()), std::max(high.y(), pt.y()));
    }
    const QPointF reach(kCometReach, kCometReach);
    return QRectF(low - reach, high + reach).toAlignedRect();
}

const QPixmap& ProcessingBorderOverlay::ring() {
    const qreal ratio = devicePixelRatioF();
    if (m_ringsSize != size() || m_ringsRatio != ratio) {
        m_rings.clear();
        m_ringsSize = size();
        m_ringsRatio = ratio;
    }
    const double strength = std::sin(2 * M_PI * m_glowProgress);
    const int key = int(std::lround(strength * 1000));
    for (const auto& [drawnFor, picture] : m_rings)
        if (drawnFor == key) return picture;
    m_rings.emplace_back(key, drawRing(strength));
    return m_rings.back().second;
}

QPixmap ProcessingBorderOverlay::drawRing(double strength) const {
    const qreal ratio = devicePixelRatioF();
    QPixmap ring(size() * ratio);
    ring.setDevicePixelRatio(ratio);
    ring.fill(Qt::transparent);
    QPainter p(&ring);
    p.setRenderHint(QPainter::Antialiasing);
    // Glow: pulses once per lap (opacity 0.04..0.20, spread 6..14), drawn as widening faint strokes.
    const double glowAlpha = 0.08 * strength + 0.12;
    const double sigma = 4 * strength + 10;
    for (int i = 3; i >= 1; --i) {
        QColor c = Qt::white;
        c.setAlphaF(float(glowAlpha / i));
        p.setPen(QPen(c, 3 + sigma * i / 3.0));
        p.drawPath(m_outline);
    }
    QColor base = Qt::white;
    base.setAlphaF(0.2f);
    p.setPen(QPen(base, 1.2));
    p.drawPath(m_outline);
    return ring;
}

QRegion ProcessingBorderOverlay::band() const {
    const QRect inner = rect().adjusted(kBandWidth, kBandWidth, -kBandWidth, -kBandWidth);
    return inner.isValid() ? QRegion(rect()).subtracted(QRegion(inner)) : QRegion(rect());
}

void ProcessingBorderOverlay::prepareOutline() {
    if (m_outlineSize == size()) return;
    m_outlineSize = size();
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    m_outline = QPainterPath();
    m_outline.addRoundedRect(box, m_radius, m_radius);
    m_alongOutline.clear();
    // One walk along the flattened outline: asking the path for the point at each length measures
    // its curves again from the start every time, which took milliseconds whenever a request began.
    const QList<QPolygonF> polygons = m_outline.toSubpathPolygons();
    if (polygons.isEmpty() || polygons.first().size() < 2) return;
    const QPolygonF& line = polygons.first();
    double walked = 0;  // the length of the outline before the current segment
    double next = 0;    // the length of the next point to take
    for (qsizetype i = 1; i < line.size(); ++i) {
        const QPointF from = line[i - 1];
        const QPointF to = line[i];
        const double segment = QLineF(from, to).length();
        for (; segment > 0 && next <= walked + segment; next += 1)
            m_alongOutline.push_back(from + (to - from) * ((next - walked) / segment));
        walked += segment;
    }
    if (walked > 0 && next - 1 < walked) m_alongOutline.push_back(line.last());  // the end of the lap
}

void ProcessingBorderOverlay::paintEvent(QPaintEvent*) {
    prepareOutline();
    QPainter p(this);
    p.drawPixmap(0, 0, ring());
    p.setRenderHint(QPainter::Antialiasing);

    if (m_alongOutline.size() < 2) return;
    const double length = double(m_alongOutline.size() - 1);
    // The point `d` pixels along the outline (to the nearest pixel).
    const auto along = [this, length](double d) {
        return m_alongOutline[size_t(std::lround(std::clamp(d, 0.0, length)))];
    };
    const double t = std::fmod(m_progress, 1.0);
    const double head = t * length;
    const double tail = std::max(0.0, head - 36);
    if (head <= tail) return;  // zero length at the start of a lap
    QPainterPath comet;
    const int steps = 24;
    for (int i = 0; i <= steps; ++i) {
        const double d = tail + (head - tail) * i / steps;
        const QPointF pt = along(d);
        i == 0 ? comet.moveTo(pt) : comet.lineTo(pt);
    }
    const QPointF from = along(tail);
    const QPointF to = along(head);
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
