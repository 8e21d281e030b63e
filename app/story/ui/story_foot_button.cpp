/*
 * Paints and drives a large button that is either idle, with a looping pulse on its label, or
 * busy, with a turning arc. The animation writes m_pulse and the timer writes m_spin; both then
 * ask for a repaint, so paintEvent works from the members alone. setBusy swaps the two clocks, and
 * mouse, key and hold input check the busy flag it sets. A press is timed from mousePressEvent to
 * mouseReleaseEvent so that a long one does not count as a tap.
 */
#include "story/ui/story_foot_button.h"

#include "core/l10n.h"
#include "core/ui/app_theme.h"
#include "core/ui/hold_action.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace vorel {

namespace {
constexpr int kPulseMs = 2000;  // one way; the label grows and shrinks back in turn
}

StoryFootButton::StoryFootButton(QWidget* parent)
    : QWidget(parent), m_customContinue(new HoldAction(this, pickText("自定义续写", "Custom continuation"))),
      m_animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("storyFootButton"));
    setFixedHeight(128);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    m_customContinue->setAvailable(false);
    // Clearing m_pressed keeps the release after a hold from counting as a tap.
    connect(m_customContinue, &HoldAction::triggered, this, [this] {
        m_pressed = false;
        if (!m_busy) emit customContinueRequested();
    });
    // 8 degrees every 16 ms: 45 steps, about 0.72 s, for a full turn.
    m_spinner.setInterval(16);
    connect(&m_spinner, &QTimer::timeout, this, [this] {
        m_spin = (m_spin + 8) % 360;
        update();
    });
    // 0 → 1 → 0 over two pulse lengths, eased in and out each way.
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(2 * kPulseMs);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double t = v.toDouble();
        // Folds the loop: t = 0.25 gives 0.5, 0.5 gives 1 and 0.75 gives 0.5 again, so the end
        // meets the start without a jump.
        const double phase = t < 0.5 ? 2 * t : 2 - 2 * t;
        m_pulse = QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(phase);
        update();
    });
    m_animation->start();
}

bool StoryFootButton::isPulsing() const { return !m_busy && m_animation->state() == QAbstractAnimation::Running; }

void StoryFootButton::setTexts(const QString& label, const QString& settingsLine, const QString& counter) {
    m_label = label;
    m_settings = settingsLine;
    m_counter = counter;
    update();
}

void StoryFootButton::setCustomContinueOffered(bool offered) {
    m_customOffered = offered;
    // The offer is remembered in m_customOffered, so one made while busy takes effect when
    // setBusy(false) runs.
    m_customContinue->setAvailable(offered && !m_busy);
}

// The label counts only when busy is true. Leaving the busy state keeps the busy label until
// setTexts replaces it.
void StoryFootButton::setBusy(bool busy, const QString& label) {
    m_busy = busy;
    m_customContinue->setAvailable(m_customOffered && !busy);
    if (busy) {
        m_label = label;
        m_pressed = false;
        m_animation->pause();
        // A paused animation sends no more values, so the pulse is put to rest by hand.
        m_pulse = 0;
        m_spinner.start();
    } else {
        m_spinner.stop();
        // setBusy(false) may also come while idle; only a paused animation can be resumed.
        if (m_animation->state() == QAbstractAnimation::Paused) m_animation->resume();
    }
    setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

void StoryFootButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& scheme = AppTheme::scheme();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(shape, m_busy ? scheme.surfaceContainer : scheme.surfaceContainerHigh);
    p.setPen(QPen(AppTheme::withAlpha(scheme.primary, m_busy ? 0.2 : 0.45), 1));
    p.drawPath(shape);

    QFont labelFont = font();
    labelFont.setPixelSize(20);
    labelFont.setBold(true);
    QFont small = font();
    small.setPixelSize(12);
    QFont tiny = font();
    tiny.setPixelSize(10);
    const int labelH = QFontMetrics(labelFont).height();
    const int smallH = QFontMetrics(small).height();
    const int tinyH = QFontMetrics(tiny).height();
    const bool settings = !m_settings.isEmpty() && !m_busy;
    const int total = labelH + 8 + (settings ? tinyH + 4 : 0) + smallH;
    int y = (height() - total) / 2;

    const QRect labelRect(0, y, width(), labelH);
    p.save();
    if (m_busy) {
        const int d = 16;
        const int textW = QFontMetrics(labelFont).horizontalAdvance(m_label);
        // The arc ends 10 pixels left of the centred text: width 320 and text 100 put it at 84 to
        // 100, with the text from 110.
        const QRect arc((width() - textW) / 2 - d - 10, labelRect.center().y() - d / 2, d, d);
        p.setPen(QPen(scheme.primary, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise; the minus sign turns
        // the arc clockwise.
        p.drawArc(arc, -m_spin * 16, 270 * 16);
        p.setPen(AppTheme::withAlpha(scheme.onSurface, 0.7));
        p.setFont(labelFont);
        p.drawText(labelRect, Qt::AlignCenter, m_label);
    } else {
        // The label grows to 1.2 times and brightens from 0.7 to full while it pulses.
        const double scale = 1.0 + 0.2 * m_pulse;
        p.setOpacity(0.7 + 0.3 * m_pulse);
        // With the origin at the label's centre, the scaling grows it evenly to all sides.
        p.translate(labelRect.center());
        p.scale(scale, scale);
        p.setPen(scheme.primary);
        p.setFont(labelFont);
        p.drawText(QRect(-width() / 2, -labelH / 2, width(), labelH), Qt::AlignCenter, m_label);
    }
    p.restore();
    // The unscaled height is used, so the lines below stay still while the label pulses.
    y += labelH + 8;
    if (settings) {
        p.setFont(tiny);
        p.setPen(Qt::gray);
        p.drawText(QRect(0, y, width(), tinyH), Qt::AlignCenter, m_settings);
        y += tinyH + 4;
    }
    p.setFont(small);
    p.setPen(Qt::gray);
    p.drawText(QRect(0, y, width(), smallH), Qt::AlignCenter, m_counter);
}

void StoryFootButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_busy) return;
    m_pressed = true;
    m_pressClock.start();
}

void StoryFootButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = m_pressed;
    m_pressed = false;
    if (!wasPressed || m_busy || event->button() != Qt::LeftButton) return;
    // A held press is no tap, also while nothing is offered for holding.
    if (m_pressClock.elapsed() >= HoldAction::kHoldMs) return;
    if (rect().contains(event->position().toPoint())) emit tapped();
}

void StoryFootButton::keyPressEvent(QKeyEvent* event) {
    if (!m_busy && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        emit tapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vorel
