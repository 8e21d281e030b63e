/*
 * Keeps a Markdown body folded under a clickable title and builds that body only when the block is
 * first opened. Setters store their input and, apart from the width, end in refresh(), which
 * brings header, body and height in line with the stored state. Once built, the body stays and is
 * kept up to date even while folded.
 */
#include "chat/ui/views/details_widget.h"

#include "chat/ui/views/fold_header.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "chat/ui/views/markdown_renderer.h"
#include "core/ui/app_theme.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>

namespace vorel {

DetailsWidget::DetailsWidget(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    m_header = new FoldHeader(this);
    m_header->title()->setWordWrap(true);
    m_header->title()->setTextFormat(Qt::PlainText);
    connect(m_header, &FoldHeader::toggleRequested, this, [this] { setExpanded(!m_expanded); });
    column->addWidget(m_header);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setContentsMargins(0, 0, 0, 0);
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll);
    refresh();
}

void DetailsWidget::setInputs(const QString& summary, const QString& content, const MarkdownStyle& style) {
    m_summary = summary;
    m_content = content;
    m_style = style;
    refresh();
}

void DetailsWidget::setMaxTextWidth(int width) {
    m_maxWidth = width;
    // The holder's left margin takes 20 pixels: a width of 600 leaves 580 for the text. Before the
    // first opening the width is only stored, and refresh() applies it when it builds the body.
    if (m_bodyText) m_bodyText->setMaxTextWidth(width - 20);
}

void DetailsWidget::setExpanded(bool expanded) {
    m_expanded = expanded;
    refresh();
}

void DetailsWidget::refresh() {
    m_header->setExpanded(m_expanded);
    m_header->setAccent(m_style.textColor.value_or(AppTheme::scheme().primary));
    QLabel* title = m_header->title();
    QFont f = title->font();
    f.setWeight(QFont::Bold);
    f.setPixelSize(int(MarkdownRenderer::effectiveFontSize(m_style)));
    const QString family = MarkdownRenderer::fontFamily(m_style.normalTextFont);
    if (!family.isEmpty()) f.setFamily(family);
    title->setFont(f);
    title->setText(m_summary);

    if (m_expanded && !m_bodyText) {
        auto* holder = new QWidget;
        holder->setAutoFillBackground(false);
        auto* lay = new QVBoxLayout(holder);
        lay->setContentsMargins(20, 8, 0, 8);
        m_bodyText = new MarkdownBubbleText(holder);
        m_bodyText->setSelectable(true);
        m_bodyText->setMaxTextWidth(m_maxWidth - 20);
        lay->addWidget(m_bodyText);
        lay->addStretch(1);
        // The scroll area takes ownership of the holder, and with it of the body view.
        m_scroll->setWidget(holder);
    }
    if (m_bodyText) {
        m_bodyText->setStyleInputs(m_style);
        m_bodyText->setContent(m_content);
        // Renders pending text now: the size hint read below must be that of the new content.
        m_bodyText->flush();
        const QScreen* screen = QGuiApplication::primaryScreen();
        const int maxHeight = screen ? screen->availableGeometry().height() / 2 : 400;
        const int wanted = m_scroll->widget()->sizeHint().height();
        // Short bodies get their own height, long ones stop at the limit and scroll: with 1000
        // pixels available, 300 stays 300 and 900 becomes 500.
        m_scroll->setFixedHeight(std::min(wanted, maxHeight));
    }
    m_scroll->setVisible(m_expanded);
}

}  // namespace vorel
