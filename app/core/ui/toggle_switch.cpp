/*
 * Paints an on/off switch from the button's checked, enabled and focus state and the current theme
 * colours. Nothing is kept between paints except the chosen size, and the knob is drawn straight
 * at the end that matches the state.
 */
#include "core/ui/toggle_switch.h"

#include "core/theme/color_scheme.h"
#include "core/ui/app_theme.h"

#include <QPainter>

namespace vorel {

ToggleSwitch::ToggleSwitch(QWidget* parent, bool compact) : QAbstractButton(parent), m_compact(compact) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const { return m_compact ? QSize(36, 20) : QSize(46, 26); }

void ToggleSwitch::paintEvent(QPaintEvent*) {
    const ColorScheme& c = AppTheme::scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize hint = sizeHint();
    // Centres the track at its hinted size, so a widget stretched by its layout does not distort
    // it.
    const QRectF track(QPointF((width() - hint.width()) / 2.0, (height() - hint.height()) / 2.0), QSizeF(hint));
    const qreal radius = track.height() / 2;
    const bool on = isChecked();
    const qreal dim = isEnabled() ? 1.0 : 0.38;
    p.setPen(on ? Qt::NoPen : QPen(AppTheme::withAlpha(c.outline, dim), 1.5));
    p.setBrush(on ? AppTheme::withAlpha(c.primary, dim) : c.surfaceContainerHighest);
    // The inset is half the 1.5 px outline, which keeps the stroke inside the track.
    p.drawRoundedRect(track.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
    // At the normal 46 by 26 size the knob is 20 px wide with its centre at x = 33 when on, and 16
    // px at x = 13 when off.
    const qreal knob = on ? track.height() - 6 : track.height() - 10;
    const qreal cx = on ? track.right() - radius : track.left() + radius;
    p.setPen(Qt::NoPen);
    p.setBrush(on ? c.onPrimary : AppTheme::withAlpha(c.outline, dim));
    p.drawEllipse(QPointF(cx, track.center().y()), knob / 2, knob / 2);
    if (hasFocus()) {
        p.setPen(QPen(AppTheme::withAlpha(c.primary, 0.5), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
}

}  // namespace vorel
