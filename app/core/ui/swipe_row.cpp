/*
 * Wraps a content widget in a row that slides sideways with the drag and uncovers a coloured
 * background with an icon. The gesture object filters the row's mouse events first: its `dragged`
 * signal drives the offset, and since it consumes the release of a drag, the row's own release
 * handler sees only plain clicks and reports them as taps.
 */
#include "core/ui/swipe_row.h"

#include "core/theme/color_scheme.h"
#include "core/ui/app_theme.h"
#include "core/ui/painted_icon.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace vorel {

namespace {
constexpr int kIconSize = 24;
constexpr int kIconInset = 20;
constexpr qreal kRadius = 12;
}  // namespace

SwipeRow::SwipeRow(QWidget* content, std::vector<SwipeGesture::Action> actions, QWidget* parent)
    : QWidget(parent), m_content(content) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content);
    // Without actions there is no gesture and no context menu; taps still work.
    if (!actions.empty()) {
        m_gesture = new SwipeGesture(this, std::move(actions));
        connect(m_gesture, &SwipeGesture::dragged, this, [this](QPoint, int dx) { setOffset(dx); });
    }
}

void SwipeRow::setOffset(int dx) {
    m_dx = dx;
    if (dx == 0) {
        // Back in place: the layout owns the content's geometry again.
        layout()->invalidate();
        // Activating a layout that counts as valid does nothing, hence the invalidation first.
        layout()->activate();
        m_content->move(0, m_content->y());
    } else {
        m_content->move(dx, m_content->y());
    }
    update();
}

void SwipeRow::paintEvent(QPaintEvent*) {
    // Child widgets paint over their parent, so the background shows only where the content has
    // moved away.
    if (m_dx == 0) return;
    const ColorScheme& c = AppTheme::scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const bool deleting = m_dx > 0;
    p.setBrush(deleting ? QColor(0xd3, 0x2f, 0x2f) : c.surfaceContainerHighest);
    p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
    const QPixmap icon = paintedIconPixmap(deleting ? PaintedIcon::trash : PaintedIcon::edit, kIconSize,
                                           deleting ? QColor(Qt::white) : c.onSurface, devicePixelRatioF());
    const int y = (height() - kIconSize) / 2;
    // The icon sits on the uncovered side: x = 20 for a drag to the right, 300 - 20 - 24 = 256 for
    // one to the left in a row 300 wide.
    p.drawPixmap(deleting ? kIconInset : width() - kIconInset - kIconSize, y, icon);
}

void SwipeRow::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    // Accepting the press keeps it from passing to the parent and makes this row receive the
    // release.
    event->accept();
}

void SwipeRow::mouseReleaseEvent(QMouseEvent* event) {
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (tap) Q_EMIT tapped();
}

}  // namespace vorel
