/*
 * Builds and runs a panel inside the window: a draggable header, a page navigator of its own and a
 * corner resize handle. Size is held as fractions of the root's size and place as pixels;
 * panelRect() turns both into a rectangle, and layoutPanel() applies it after a drag or a resize
 * of the root. Visibility comes from FloatingBallController: minimize() sets its state, and
 * followController() shows or hides the widget on its changed signal. While the first opening is
 * animated, the animation sets the geometry instead of layoutPanel().
 */
#include "core/ui/floating_panel_dialog.h"

#include "core/async.h"
#include "core/floating_ball_controller.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_routes.h"
#include "core/ui/app_theme.h"
#include "core/ui/creator_routes.h"
#include "core/ui/painted_icon.h"
#include "storage/stores/preference_value_store.h"

#include <QEasingCurve>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <functional>

namespace vorel {

namespace {

constexpr int kHeaderHeight = 40;
constexpr int kHandleSize = 18;
constexpr int kHandleInset = 6;
constexpr double kCornerRadius = 12;
constexpr int kOutline = 2;
constexpr int kOpeningMs = 200;

// With `hi` below `lo` the result is `lo`, a case std::clamp leaves undefined.
double clampTo(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

// Reports each movement of a left-button drag that starts on the widget itself (not on a child).
class DragArea : public QWidget {
public:
    DragArea(std::function<void(QPointF)> onDrag, QWidget* parent) : QWidget(parent), m_onDrag(std::move(onDrag)) {}

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
        // Global coordinates, because the drag moves the widget itself and a local position would
        // shift with it.
        m_last = e->globalPosition();
        m_dragging = true;
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!m_dragging) return QWidget::mouseMoveEvent(e);
        const QPointF now = e->globalPosition();
        const QPointF delta = now - m_last;
        // Deltas run from the previous event, not from the press: x at 100, 103, 101 reports +3,
        // then -2.
        m_last = now;
        if (!delta.isNull()) m_onDrag(delta);
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        m_dragging = false;
        QWidget::mouseReleaseEvent(e);
    }

private:
    std::function<void(QPointF)> m_onDrag;
    QPointF m_last;
    bool m_dragging = false;
};

class PanelHeader final : public DragArea {
public:
    using DragArea::DragArea;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), AppTheme::scheme().onSecondary);
    }
};

// The square over the bottom-right corner that resizes the panel.
class ResizeHandle final : public DragArea {
public:
    ResizeHandle(std::function<void(QPointF)> onDrag, QWidget* parent) : DragArea(std::move(onDrag), parent) {
        setObjectName(QStringLiteral("floatingPanelResize"));
        setFixedSize(kHandleSize, kHandleSize);
        setCursor(Qt::SizeFDiagCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 102), 1));
        p.setBrush(QColor(255, 255, 255, 38));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        const QPixmap icon =
            paintedIconPixmap(PaintedIcon::openInFull, 14, QColor(255, 255, 255, 178), devicePixelRatioF());
        p.drawPixmap(QPointF((width() - 14) / 2.0, (height() - 14) / 2.0), icon);
    }
};

QToolButton* headerButton(QWidget* parent, const char* name, PaintedIcon icon, const QString& tip) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(paintedIcon(icon, Qt::white));
    b->setIconSize(QSize(16, 16));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    return b;
}

}  // namespace

FloatingPanelDialog::FloatingPanelDialog(PreferenceValueStore* preferences, Hooks hooks, QWidget* root)
    : QWidget(root), m_preferences(preferences), m_hooks(std::move(hooks)), m_root(root),
      m_navigator(new AppNavigator(this)) {
    setObjectName(QStringLiteral("floatingPanel"));
    // Mouse events the panel leaves unhandled stop here instead of reaching the page beneath.
    setAttribute(Qt::WA_NoMousePropagation);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kOutline, kOutline, kOutline, kOutline);
    column->setSpacing(0);

    auto* header = new PanelHeader([this](QPointF d) { moveBy(d); }, this);
    header->setObjectName(QStringLiteral("floatingPanelHeader"));
    header->setFixedHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 0, 8, 0);
    // The two tooltips read the same in both languages.
    auto* home = headerButton(header, "floatingPanelHome", PaintedIcon::home, QStringLiteral("Shortcut"));
    auto* minimizeButton =
        headerButton(header, "floatingPanelMinimize", PaintedIcon::expandMore, QStringLiteral("Minimize"));
    row->addWidget(home);
    row->addStretch();
    row->addWidget(minimizeButton);
    column->addWidget(header);
    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("floatingPanelDivider"));
    divider->setFixedHeight(1);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    // The panel's pages: the "/creator/…" routes; every other name opens the shortcut page.
    m_navigator->setEmbedded(true);
    QHash<QString, AppNavigator::RouteBuilder> routes;
    const auto all = m_hooks.routes ? m_hooks.routes->table() : QHash<QString, AppNavigator::RouteBuilder>();
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (it.key().startsWith(QLatin1String(routes::kCreatorPrefix))) routes.insert(it.key(), it.value());
    // The fallback is copied out before setRoutes() takes the map by move; without a shortcut
    // route in the table none is set.
    if (auto shortcut = routes.constFind(QLatin1String(routes::kCreatorShortcut)); shortcut != routes.constEnd())
        m_navigator->setFallbackRoute(*shortcut);
    m_navigator->setRoutes(std::move(routes));
    column->addWidget(m_navigator, 1);
    m_navigator->pushNamed(QLatin1String(routes::kCreatorShortcut));

    // In no layout: it floats over the pages and resizeEvent() places it, using the pointer
    // unchecked, so it is created before the first layoutPanel().
    m_handle = new ResizeHandle([this](QPointF d) { resizeBy(d); }, this);

    connect(home, &QToolButton::clicked, this, &FloatingPanelDialog::goRoot);
    connect(minimizeButton, &QToolButton::clicked, this, [this] { fireAndForget(minimize()); });
    if (root) root->installEventFilter(this);
    connect(&FloatingBallController::instance(), &FloatingBallController::changed, this,
            &FloatingPanelDialog::followController);
    // Placed once, centred, at the default size; moves and resizes keep it in the window after.
    const QSizeF window = windowSize();
    // In a 1000 by 800 window the default factors 0.8 and 0.6 give 800 by 480, placed at (100,
    // 160).
    m_x = (window.width() - m_widthFactor * window.width()) / 2;
    m_y = (window.height() - m_heightFactor * window.height()) / 2;
    m_positioned = true;
    layoutPanel();
    // An explicit hide keeps the panel hidden when its parent is shown; followController() then
    // opens it at once if the controller already says open.
    setVisible(false);
    followController();
}

FloatingPanelDialog::~FloatingPanelDialog() = default;

QSizeF FloatingPanelDialog::windowSize() const { return m_root ? QSizeF(m_root->size()) : QSizeF(size()); }

QRectF FloatingPanelDialog::panelRect() const {
    const QSizeF window = windowSize();
    const double W = window.width(), H = window.height();
    const double w = m_widthFactor * W, h = m_heightFactor * H;
    const double x = m_positioned ? m_x : (W - w) / 2;
    const double y = m_positioned ? m_y : (H - h) / 2;
    // The left and top hold while the far edges are kept inside the window, so a shrinking window
    // cuts the panel. With x at 200 and factor 0.8, a 600 wide window asks for 480, `right` comes
    // to -80 and is clamped to 0, and the width is 400.
    const double right = clampTo(W - w - x, 0, W);
    const double bottom = clampTo(H - h - y, 0, H);
    return QRectF(x, y, std::max(0.0, W - x - right), std::max(0.0, H - y - bottom));
}

void FloatingPanelDialog::layoutPanel() {
    if (m_opening) return;  // the opening animation sets the geometry until it ends
    setGeometry(panelRect().toAlignedRect());
}

// The limits come from the full size the factors ask for, not from the cut size panelRect() may
// return. With x at 200 in a 600 wide window and factor 0.8, the greatest x is 120, so a drag of 5
// takes x to 205, then back to 120, and the width returns to 480.
void FloatingPanelDialog::moveBy(QPointF delta) {
    const QSizeF window = windowSize();
    const double w = m_widthFactor * window.width(), h = m_heightFactor * window.height();
    const QRectF now = panelRect();
    m_x = clampTo(now.x() + delta.x(), 0, std::max(0.0, window.width() - w));
    m_y = clampTo(now.y() + delta.y(), 0, std::max(0.0, window.height() - h));
    m_positioned = true;
    layoutPanel();
}

void FloatingPanelDialog::resizeBy(QPointF delta) {
    const QSizeF window = windowSize();
    if (window.width() <= 0 || window.height() <= 0) return;
    const QRectF now = panelRect();
    // Pixels become a share of the window: 50 in a 1000 wide one add 0.05. Movement past a limit
    // is not kept, so dragging back takes effect at once.
    m_widthFactor = clampTo(m_widthFactor + delta.x() / window.width(), kMinFactor, kMaxFactor);
    m_heightFactor = clampTo(m_heightFactor + delta.y() / window.height(), kMinFactor, kMaxFactor);
    // The top-left corner stays put until the grown panel would cross the far edge, then gives
    // way: in a 1000 wide window, x 300 becomes 200 at factor 0.8.
    m_x = clampTo(now.x(), 0, std::max(0.0, window.width() - m_widthFactor * window.width()));
    m_y = clampTo(now.y(), 0, std::max(0.0, window.height() - m_heightFactor * window.height()));
    m_positioned = true;
    layoutPanel();
}

void FloatingPanelDialog::goRoot() {
    m_navigator->pushNamedAndRemoveAll(QLatin1String(routes::kCreatorShortcut));
    if (m_preferences) m_preferences->setFloatingBallLastRoute(QLatin1String(routes::kCreatorShortcut));
}

QCoro::Task<void> FloatingPanelDialog::minimize() {
    const bool requesting = m_hooks.anyRequesting && m_hooks.anyRequesting();
    FloatingBallController::instance().setPanelOpen(false);
    if (!requesting || !m_hooks.confirmRefresh) co_return;
    // The question goes to the application's navigator; the panel may be gone by the answer.
    const auto refreshActive = m_hooks.refreshActive;
    AppNavigator* root = m_root ? AppNavigator::of(m_root) : nullptr;
    QWidget* context = root ? static_cast<QWidget*>(root) : this;
    auto asking = m_hooks.confirmRefresh(context);
    const bool refresh = co_await std::move(asking);
    if (refresh && refreshActive) refreshActive();
}

void FloatingPanelDialog::followController() {
    const bool open = FloatingBallController::instance().panelOpen();
    if (open == isVisible()) return;
    if (!open) {
        hide();
        return;
    }
    layoutPanel();
    show();
    raise();
    if (!m_opened) startOpening();
    m_opened = true;
}

void FloatingPanelDialog::startOpening() {
    // Only the first opening grows the panel out of its centre and fades it in.
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0);
    setGraphicsEffect(effect);
    m_opening = new QVariantAnimation(this);
    m_opening->setDuration(kOpeningMs);
    m_opening->setStartValue(0.0);
    m_opening->setEndValue(1.0);
    // Fast at first: half the time in, the value is already 0.875.
    m_opening->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_opening, &QVariantAnimation::valueChanged, this, [this, effect](const QVariant& value) {
        const double t = value.toDouble();
        // Read afresh at each step, so a drag or a window resize during the opening still decides
        // where it ends.
        const QRectF target = panelRect();
        // At 0.5 a target of 800 by 480 becomes 400 by 240 about the same centre; the 0.01 floor
        // keeps the size above zero at the start.
        const QSizeF size = target.size() * std::max(t, 0.01);
        QRectF r(QPointF(), size);
        r.moveCenter(target.center());
        setGeometry(r.toAlignedRect());
        effect->setOpacity(t);
    });
    connect(m_opening, &QVariantAnimation::finished, this, [this] {
        // This runs inside the animation's own signal, so its deletion waits for the event loop.
        m_opening->deleteLater();
        // Cleared before layoutPanel(), which does nothing while it is set.
        m_opening = nullptr;
        // Deletes the effect, which the valueChanged lambda holds as a plain pointer; the
        // animation has ended and sends no more values.
        setGraphicsEffect(nullptr);
        layoutPanel();
    });
    m_opening->start();
}

bool FloatingPanelDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_root && event->type() == QEvent::Resize) layoutPanel();
    return QWidget::eventFilter(watched, event);
}

void FloatingPanelDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 56), kOutline));
    p.setBrush(QColor(0, 0, 0, 222));
    // The pen is centred on its path, so half its width would fall outside the widget without this
    // inset.
    const double half = kOutline / 2.0;
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), kCornerRadius, kCornerRadius);
}

void FloatingPanelDialog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // In an 800 by 480 panel the handle's top-left corner is at (776, 456). It is raised because
    // the navigator fills the area beneath it.
    m_handle->move(width() - kHandleInset - kHandleSize, height() - kHandleInset - kHandleSize);
    m_handle->raise();
    // The pages are square; the panel's rounded corners clip them.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    // The mask also takes the corners away from the mouse: clicks there go to what lies beneath
    // the panel.
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

}  // namespace vorel
