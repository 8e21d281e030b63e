/*
 * Breaks text into lines with Qt's text layout, then measures or paints them. Measuring and
 * painting share one line breaker, so for the same font and width the height matches the lines
 * painted.
 */
#include "core/ui/wrapped_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

namespace vorel {

QStringList WrappedText::lines(const QFont& font, const QString& text, qreal width) {
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QStringList out;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine(), ++lines) {
            line.setLineWidth(width);
            out << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        if (lines == 0) out << QString();  // an empty paragraph is an empty line
    }
    return out;
}

qreal WrappedText::height(const QFont& font, const QString& text, qreal width) {
    // Empty text still splits into one empty paragraph, so it is one line high, not zero.
    return lines(font, text, width).size() * QFontMetricsF(font).lineSpacing();
}

void WrappedText::draw(QPainter* painter, const QRectF& box, const QString& text) {
    const QFontMetricsF metrics(painter->font());
    // drawText takes the baseline, one ascent below the line's top: box top 100 and ascent 15 give
    // 115.
    qreal y = box.top() + metrics.ascent();
    for (const QString& line : lines(painter->font(), text, box.width())) {
        // Tests the line's top, so a line starting inside the box is drawn even if it ends below.
        if (y - metrics.ascent() > box.bottom()) break;
        painter->drawText(QPointF(box.left(), y), line);
        y += metrics.lineSpacing();
    }
}

}  // namespace vorel
