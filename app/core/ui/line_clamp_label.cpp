/*
 * Wraps, measures and paints a text limited to a number of lines. shownLines does the wrapping,
 * and heightForWidth, sizeHint and paintEvent all go through it, so the height a layout reserves
 * matches what is painted. Nothing is cached: the lines are worked out again from the current
 * text, font and width on each call.
 */
#include "core/ui/line_clamp_label.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

namespace vorel {

LineClampLabel::LineClampLabel(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent), m_text(text), m_maxLines(std::max(1, maxLines)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LineClampLabel::setText(const QString& text) {
    m_text = text;
    updateGeometry();
    update();
}

// Colour does not affect the wrapping, so a repaint is enough and the layout is not asked again.
void LineClampLabel::setColor(const QColor& color) {
    m_color = color;
    update();
}

QStringList LineClampLabel::shownLines(int width) const {
    QStringList lines;
    if (m_text.isEmpty() || width <= 0) return lines;
    // Line breaks in the text count as lines of their own.
    QString text = m_text;
    // QTextLayout breaks lines at the Unicode line separator, not at '\n'.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int start = 0;
    bool cut = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // One line beyond the limit is created just to learn whether text is left over. Leaving
        // here keeps `start` at the beginning of the last line kept.
        if (lines.size() == m_maxLines) {
            cut = true;
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator);
        start = line.textStart();
    }
    layout.endLayout();
    if (cut && !lines.isEmpty()) {
        // The last line is built again from everything after its start, so the ellipsis falls
        // where the width runs out. With one line allowed and "a\nb" in a wide widget, "a b" would
        // fit uncut, so the line becomes "a…" instead.
        const QString rest = text.mid(start).replace(QChar::LineSeparator, QLatin1Char(' '));
        QString shown = fontMetrics().elidedText(rest, Qt::ElideRight, width);
        // What follows a line break may fit behind it; the cut still shows.
        if (shown == rest) shown = fontMetrics().elidedText(lines.last() + QChar(0x2026), Qt::ElideRight, width);
        lines.last() = shown;
    }
    return lines;
}

int LineClampLabel::heightForWidth(int width) const {
    return int(shownLines(width).size()) * fontMetrics().lineSpacing();
}

QSize LineClampLabel::sizeHint() const {
    const int width = std::min(fontMetrics().horizontalAdvance(m_text), 400);
    // shownLines gives no lines for a width of zero, hence at least 1.
    return {width, heightForWidth(std::max(width, 1))};
}

// A minimum width of zero lets a layout squeeze the label; one line of height stays unless the
// text is empty.
QSize LineClampLabel::minimumSizeHint() const { return {0, m_text.isEmpty() ? 0 : fontMetrics().lineSpacing()}; }

void LineClampLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    // The same step as in heightForWidth, so the last line ends at the reserved height.
    const int step = fontMetrics().lineSpacing();
    int y = 0;
    for (const QString& line : shownLines(width())) {
        p.drawText(QRect(0, y, width(), step), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += step;
    }
}

void LineClampLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

}  // namespace vorel
