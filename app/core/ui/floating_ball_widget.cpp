/*
 * Draws a round button over a root widget that can be dragged, clicked to open a panel, or held to
 * step its opacity. A press is told apart by m_dragging and m_longPressed, which the release
 * handler reads to decide what to do. After a drag the ball snaps to the left or right edge, and
 * that position is stored. Whether it shows follows the shared FloatingBallController, which also
 * signals resets through a serial number.
 */
#include "core/ui/floating_ball_widget.h"

#include "core/floating_ball_controller.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/hold_action.h"
#include "core/ui/painted_icon.h"
#include "storage/stores/preference_value_store.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace vorel {

namespace {
constexpr double kSteps[] = {1.0, 0.8, 0.6, 0.4, 0.2};
// Must equal the number of entries in kSteps, because the searches and the wrap-around rely on it.
constexpr int kStepCount = 5;
constexpr double kStepTolerance = 0.05;
}  // namespace

// Takes a step within the tolerance at once, otherwise the nearest one: 0.72 is 0.08 from 0.8 and
// 0.12 from 0.6, so it counts as 0.8.
int FloatingBallWidget::stepIndex(double alpha) {
    for (int i = 0; i < kStepCount; ++i)
        if (std::abs(kSteps[i] - alpha) < kStepTolerance) return i;
    int best = 0;
    for (int i = 1; i < kStepCount; ++i)
        if (std::abs(kSteps[i] - alpha) < std::abs(kSteps[best] - alpha)) best = i;
    return best;
}

// The fill is one step fainter than the border: 1.0 gives 0.8, while the last step, 0.2, stays at
// 0.2.
double FloatingBallWidget::fillOpacity(double alpha) {
    const int index = stepIndex(alpha);
    return kSteps[index + 1 < kStepCount ? index + 1 : kStepCount - 1];
}

// Goes one step down and wraps at the end, so 0.2 is followed by 1.0.
double FloatingBallWidget::nextAlpha(double alpha) { return kSteps[(stepIndex(alpha) + 1) % kStepCount]; }

FloatingBallWidget::FloatingBallWidget(PreferenceValueStore* preferences, FloatingPanelDialog::Hooks panelHooks,
                                       QWidget* root)
    : QWidget(root), m_preferences(preferences), m_panelHooks(std::move(panelHooks)), m_root(root),
      m_opacityAction(new HoldAction(this, pickText("切换透明度", "Change opacity"))) {
    setObjectName(QStringLiteral("floatingBall"));
    setFixedSize(kDiameter, kDiameter);
    // Mouse events the ball ignores would otherwise go on to the root widget beneath it.
    setAttribute(Qt::WA_NoMousePropagation);
    setCursor(Qt::PointingHandCursor);
    // Holding the ball, or its menu entry, steps its opacity.
    connect(m_opacityAction, &HoldAction::triggered, this, [this] {
        // Keeps the release that ends the hold from also opening the panel; the next press clears
        // it.
        m_longPressed = true;
        cycleOpacity();
    });
    auto& controller = FloatingBallController::instance();
    // A reset requested before this ball existed is not acted on.
    m_resetActedOn = controller.resetSerial();
    if (m_preferences) {
        controller.setEnabled(m_preferences->isFloatingBallEnabled());
        if (const auto stored = m_preferences->getFloatingBallPosition()) m_position = *stored;
        m_alpha = m_preferences->getFloatingBallAlpha();
    }
    // Connected after the stored setting is passed to the controller, so that change is not heard
    // here. The direct followController call below applies the state instead.
    connect(&controller, &FloatingBallController::changed, this, &FloatingBallWidget::followController);
    if (m_root) m_root->installEventFilter(this);
    rest();
    followController();
}

FloatingBallWidget::~FloatingBallWidget() = default;

// The ball's centre decides the side, and half of the ball then hangs over that edge. The height
// is kept between the two clearances, or centred when the window is too short for both. A window
// without a size leaves the position unchanged, so a stored position survives until there is one.
QPointF FloatingBallWidget::restingPosition(QPointF at, QSize window) {
    if (window.width() <= 0 || window.height() <= 0) return at;
    const double half = kDiameter / 2.0;
    const bool left = at.x() + half < window.width() / 2.0;
    const double x = left ? -half : window.width() - half;
    const double lowest = window.height() - kBottomClearance - kDiameter;
    const double y = lowest < kTopClearance ? (window.height() - kDiameter) / 2.0
                                            : std::clamp(at.y(), double(kTopClearance), lowest);
    return {x, y};
}

void FloatingBallWidget::rest() {
    if (!m_root) return;
    m_position = restingPosition(m_position, m_root->size());
    place();
}

void FloatingBallWidget::place() { move(QPoint(qRound(m_position.x()), qRound(m_position.y()))); }

bool FloatingBallWidget::restsAtRightEdge() const { return m_root && m_position.x() >= m_root->width() - kDiameter; }

// At the right edge a fixed marker is stored instead of the actual x, which depends on the
// window's width at that moment.
void FloatingBallWidget::storePosition() {
    if (m_preferences)
        m_preferences->saveFloatingBallPosition(restsAtRightEdge() ? kRightEdgeX : m_position.x(), m_position.y());
}

bool FloatingBallWidget::eventFilter(QObject* watched, QEvent* event) {
    // The window changed size: the ball stays at its edge, the right one included.
    if (watched == m_root && event->type() == QEvent::Resize && !m_dragging) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        // The position belongs to the old width and must be compared with it. When a window grows
        // from 400 to 1000, a ball at the right edge has its centre at 400, which would count as
        // the left half.
        if (resize->oldSize().width() > 0 && m_position.x() >= resize->oldSize().width() - kDiameter)
            m_position.setX(kRightEdgeX);
        rest();
    }
    return QWidget::eventFilter(watched, event);
}

void FloatingBallWidget::followController() {
    const auto& controller = FloatingBallController::instance();
    // Comparing serials makes the ball act once on a reset, however often the controller reports
    // other changes.
    if (controller.resetSerial() != m_resetActedOn) {
        m_resetActedOn = controller.resetSerial();
        m_position = QPointF(kDefaultX, kDefaultY);
        rest();
    }
    const bool shown = controller.enabled() && !controller.panelOpen();
    setVisible(shown);
    if (shown) raise();
}

void FloatingBallWidget::openPanel() {
    // Checked before the panel is marked open, because that mark keeps the ball hidden and no
    // panel would follow.
    if (!m_root || !AppNavigator::of(m_root)) return;
    FloatingBallController::instance().setPanelOpen(true);
    if (!m_panel) {
        m_panel = new FloatingPanelDialog(m_preferences, m_panelHooks, m_root);
        m_panel->raise();
    }
}

void FloatingBallWidget::cycleOpacity() {
    m_alpha = nextAlpha(m_alpha);
    if (m_preferences) m_preferences->setFloatingBallAlpha(m_alpha);
    update();
}

void FloatingBallWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = AppTheme::scheme().primary;
    const QRectF outer(0, 0, kDiameter, kDiameter);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::withAlpha(primary, fillOpacity(m_alpha)));
    // Inset by the whole border width, so the translucent fill does not show through the ring.
    p.drawEllipse(outer.adjusted(kBorderWidth, kBorderWidth, -kBorderWidth, -kBorderWidth));
    // A pen is centred on its path, so half its width inward keeps the ring inside the widget.
    const double half = kBorderWidth / 2.0;
    p.setPen(QPen(AppTheme::withAlpha(primary, m_alpha), kBorderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(outer.adjusted(half, half, -half, -half));
    // The creator's mark in the middle, as faint as the border: a plain disc says nothing of what
    // it opens.
    const QPixmap mark = paintedIconPixmap(PaintedIcon::sparkle, kMarkSize, Qt::white, devicePixelRatioF());
    // The mark stops fading at 0.5: with an alpha of 0.2 the ring is drawn at 0.2 and the mark at
    // 0.5.
    p.setOpacity(qMax(m_alpha, 0.5));
    p.drawPixmap(QPointF((kDiameter - kMarkSize) / 2.0, (kDiameter - kMarkSize) / 2.0), mark);
}

void FloatingBallWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressed = true;
    m_dragging = false;
    m_longPressed = false;
    // Global coordinates are used because the widget moves under the cursor. m_pressGlobal stays
    // fixed for the drag threshold, while m_lastGlobal advances with each drag step.
    m_pressGlobal = m_lastGlobal = event->globalPosition();
    event->accept();
}

void FloatingBallWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed || m_longPressed) return QWidget::mouseMoveEvent(event);
    const QPointF now = event->globalPosition();
    if (!m_dragging) {
        // A long press is the mouse held still; moving turns the press into a drag.
        if ((now - m_pressGlobal).manhattanLength() < QApplication::startDragDistance()) return;
        m_dragging = true;
    }
    // The first drag step includes the distance covered below the threshold, since m_lastGlobal
    // still holds the press point.
    m_position += now - m_lastGlobal;
    m_lastGlobal = now;
    place();
    event->accept();
}

void FloatingBallWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    if (m_dragging) {
        m_dragging = false;
        // Snapping comes before storing, so the resting position is saved and not the drop point.
        rest();
        storePosition();
    } else if (!m_longPressed) {
        openPanel();
    }
    event->accept();
}

}  // namespace vorel
