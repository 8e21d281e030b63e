#include "core/ui/one_line_label.h"

#include "core/ui/plain_text.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace vorel {

namespace {
constexpr int kMinimumWidth = 24;
}  // namespace

OneLineLabel::OneLineLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setText(text);
    setTextFormat(Qt::PlainText);
}

bool OneLineLabel::isElided() const {
    if (wordWrap() || text().isEmpty()) return false;
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QSize OneLineLabel::minimumSizeHint() const {
    const QSize natural = QLabel::minimumSizeHint();
    if (wordWrap()) return natural;
    return {std::min(natural.width(), kMinimumWidth), natural.height()};
}

bool OneLineLabel::event(QEvent* event) {
    // A cut title shows the whole of itself on hover, unless the caller set a tooltip of its own.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && isElided()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), plainToolTip(text()), this);
        return true;
    }
    return QLabel::event(event);
}

void OneLineLabel::paintEvent(QPaintEvent* event) {
    if (!isElided()) {
        QLabel::paintEvent(event);
        return;
    }
    // The frame and background come from the style as for any label; only the text is ours.
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    style()->drawItemText(&painter, area, int(align) | Qt::TextSingleLine, palette(), isEnabled(), shown,
                          foregroundRole());
}

}  // namespace vorel
