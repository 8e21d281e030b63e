#include "core/ui/toggle_switch.h"

#include "core/ui/app_theme.h"

#include <QPainter>

namespace vorel {

namespace {
constexpr int kSwitchWidth = 46;
constexpr int kSwitchHeight = 26;
constexpr int kThumbMargin = 3;
}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const { return {kSwitchWidth, kSwitchHeight}; }

bool ToggleSwitch::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void ToggleSwitch::paintEvent(QPaintEvent*) {
    const ColorScheme& c = AppTheme::scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool on = isChecked();
    QColor trackColor = on ? c.primary : c.surfaceContainerHighest;
    QColor thumbColor = on ? c.onPrimary : c.outline;
    if (!isEnabled()) {
        trackColor = AppTheme::withAlpha(trackColor, 0.38);
        thumbColor = AppTheme::withAlpha(thumbColor, 0.38);
    }
    p.setPen(on ? Qt::NoPen : QPen(c.outline, 1.5));
    p.setBrush(trackColor);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double diameter = track.height() - 2 * kThumbMargin;
    const double x = on ? track.right() - kThumbMargin - diameter : track.left() + kThumbMargin;
    p.setPen(Qt::NoPen);
    p.setBrush(thumbColor);
    p.drawEllipse(QRectF(x, track.top() + kThumbMargin, diameter, diameter));
    if (hasFocus()) {
        p.setPen(QPen(AppTheme::withAlpha(c.primary, 0.6), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), track.height() / 2, track.height() / 2);
    }
}

}  // namespace vorel
