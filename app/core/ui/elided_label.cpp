/*
 * Wraps plain text into a limited number of lines and paints them. Height calculation and painting
 * both go through linesFor, so the height asked for a width matches the lines drawn at that width.
 * Changing the text or the line limit asks for a new layout as well as a repaint, while colour and
 * alignment just repaint. The elided flag is refreshed during painting, so it does not yet reflect
 * a text set since the last paint.
 */
#include "core/ui/elided_label.h"

#include "core/theme/color_scheme.h"
#include "core/ui/app_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace vorel {

ElidedLabel::ElidedLabel(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent), m_text(text), m_maxLines(qMax(0, maxLines)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedLabel::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    updateGeometry();
    update();
}

void ElidedLabel::setMaxLines(int lines) {
    m_maxLines = qMax(0, lines);
    updateGeometry();
    update();
}

QStringList ElidedLabel::linesFor(int width, bool* elided) const {
    QStringList lines;
    *elided = false;
    if (m_text.isEmpty() || width <= 0) return lines;
    QString text = m_text;
    // QTextLayout breaks at a line separator but not at a newline character. The swap is one
    // character for one, so positions in the laid-out text stay valid.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    // Measured on this widget, as it is painted: a layout without a device measures narrower.
    QTextLayout layout(text, font(), const_cast<ElidedLabel*>(this));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (m_maxLines > 0 && lines.size() == m_maxLines - 1) {
            // The last line allowed takes the rest, cut to the width.
            const QString rest = text.mid(line.textStart());
            // The last line can show just the first paragraph of the rest: "ab\ncd" with one line
            // allowed gives firstPart "ab" and more true, and shows "ab…".
            const QString firstPart = rest.section(QChar::LineSeparator, 0, 0);
            const bool more = rest.size() > firstPart.size();
            QString shown = fontMetrics().elidedText(firstPart, Qt::ElideRight, width);
            // The text goes on in a later paragraph: mark the cut at the end of this one.
            if (more && shown == firstPart)
                shown = fontMetrics().elidedText(firstPart + QStringLiteral("…"), Qt::ElideRight, width);
            *elided = more || shown != firstPart;
            lines << shown;
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator);
    }
    layout.endLayout();
    return lines;
}

void ElidedLabel::setColor(const QColor& color) {
    m_color = color;
    update();
}

void ElidedLabel::setHorizontalAlignment(Qt::Alignment alignment) {
    m_alignment = alignment & Qt::AlignHorizontal_Mask;
    update();
}

void ElidedLabel::setLink(bool link) {
    m_link = link;
    QFont f = font();
    f.setUnderline(link);
    setFont(f);
    setCursor(link ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void ElidedLabel::mousePressEvent(QMouseEvent* event) {
    if (!m_link || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    event->accept();
}

void ElidedLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_link || !m_pressed) {
        event->ignore();
        return;
    }
    m_pressed = false;
    event->accept();
    // Emitted last, after the press state is cleared. A release outside the label ends the press
    // without a click.
    if (rect().contains(event->position().toPoint())) Q_EMIT clicked();
}

int ElidedLabel::heightForWidth(int width) const {
    bool elided = false;
    const qsizetype count = linesFor(width, &elided).size();
    return int(count) * fontMetrics().lineSpacing();
}

QSize ElidedLabel::sizeHint() const {
    // The preferred width follows the first paragraph and is capped: a paragraph 250 wide hints
    // 252, one 900 wide hints 400.
    const int w = qMin(fontMetrics().horizontalAdvance(m_text.section(QLatin1Char('\n'), 0, 0)) + 2, 400);
    // Once the widget has a width, the height is computed for it, since the hinted width may
    // differ.
    return {w, heightForWidth(width() > 0 ? width() : w)};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, m_text.isEmpty() ? 0 : fontMetrics().lineSpacing()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(m_link ? AppTheme::scheme().primary
                    : (m_color.isValid() ? m_color : palette().color(QPalette::WindowText)));
    p.setFont(font());
    bool elided = false;
    const QStringList lines = linesFor(width(), &elided);
    m_elided = elided;
    const int spacing = fontMetrics().lineSpacing();
    for (qsizetype i = 0; i < lines.size(); ++i)
        p.drawText(QRect(0, int(i) * spacing, width(), spacing), m_alignment | Qt::AlignVCenter, lines[i]);
}

}  // namespace vorel
