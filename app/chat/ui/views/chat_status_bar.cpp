/*
 * Shows a set of named values as one line of rich text on a dark pill, and takes up no height
 * while there is nothing to show. setFields builds two forms of the line in parallel, HTML for the
 * label and plain text for displayText, and then sizes the bar to the label. The label sits in a
 * horizontal scroll area so that a long line can be scrolled, and paintEvent draws the pill behind
 * it.
 */
#include "chat/ui/views/chat_status_bar.h"

#include <QBoxLayout>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>

namespace vorel {

ChatStatusBar::ChatStatusBar(QWidget* parent) : QWidget(parent) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(10, 4, 10, 4);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    m_label = new QLabel;
    m_label->setTextFormat(Qt::RichText);
    m_label->setAutoFillBackground(false);
    auto* shadow = new QGraphicsDropShadowEffect(m_label);
    shadow->setColor(QColor(0, 0, 0, 200));
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(3);
    m_label->setGraphicsEffect(shadow);
    // The label was made without a parent; the scroll area takes ownership of it here.
    scroll->setWidget(m_label);
    m_scroll = scroll;
    outer->addWidget(scroll);
    setFixedHeight(0);
    hide();
}

void ChatStatusBar::setFields(const TextMap& fields, double opacity) {
    m_opacity = opacity;
    if (fields.isEmpty()) {
        m_plain.clear();
        m_label->clear();
        // The height is fixed, so it has to be set back to zero here and worked out again when
        // fields return.
        setFixedHeight(0);
        hide();
        return;
    }
    QStringList html;
    QStringList plain;
    const QString white = QStringLiteral("<span style=\"color:#FFFFFF; font-size:12px;\">%1</span>");
    for (const auto& [name, value] : fields) {
        // A value with a bar is read as icon and text, and its name is not shown. "A|calm|7" gives
        // bar 1 and next 6, so the text is the 4 characters "calm" and the rest is dropped.
        // Without a second bar, the length -1 takes everything to the end.
        const qsizetype bar = value.indexOf(u'|');
        if (bar >= 0) {
            const QString icon = value.left(bar).trimmed();
            const qsizetype next = value.indexOf(u'|', bar + 1);
            const QString shown = value.mid(bar + 1, next < 0 ? -1 : next - bar - 1).trimmed();
            html << QStringLiteral("<span style=\"font-size:12px;\">%1</span>&nbsp;").arg(icon.toHtmlEscaped()) +
                        white.arg(shown.toHtmlEscaped());
            plain << icon + u' ' + shown;
        } else {
            // The label reads its text as HTML, so names and values are escaped; otherwise a "<"
            // in a value would be taken as markup.
            html << white.arg((name + QStringLiteral(": ") + value).toHtmlEscaped());
            plain << name + QStringLiteral(": ") + value;
        }
    }
    m_plain = plain.join(QStringLiteral(" · "));
    m_label->setText(html.join(white.arg(QStringLiteral("&nbsp;·&nbsp;"))));
    // The 8 covers the layout's top and bottom margins of 4 each. A label 15 pixels high gives a
    // bar of 35.
    setFixedHeight(m_label->sizeHint().height() + 8 + 12);
    show();
    update();
}

QString ChatStatusBar::displayText() const { return m_plain; }

void ChatStatusBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Applies to the pill and its outline; the label is a child widget that paints itself, so the
    // text keeps its full strength.
    p.setOpacity(m_opacity);
    p.setBrush(QColor(0, 0, 0, 153));
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    // Half a pixel inwards puts the one-pixel outline inside the widget, where it is not clipped.
    // The radius of half the height makes the ends full half circles.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
}

}  // namespace vorel
