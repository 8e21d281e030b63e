#include "chat/ui/views/markdown_bubble_text.h"

#include "chat/ui/views/details_widget.h"
#include "chat/ui/views/live_page_slot.h"
#include "chat/ui/views/markdown_view.h"
#include "chat/ui/views/think_widget.h"

#include <QBoxLayout>

namespace vorel {

namespace {
constexpr int kMinRenderIntervalMs = 16;
}

MarkdownBubbleText::MarkdownBubbleText(QWidget* parent) : QWidget(parent) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    m_layout->setSizeConstraint(QLayout::SetMinimumSize);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Minimum);
    m_frame.setSingleShot(true);
    connect(&m_frame, &QTimer::timeout, this, &MarkdownBubbleText::render);
}


void MarkdownBubbleText::setContent(const QString& content) {
    if (m_rendered && content == m_content) {
        // The same text set again ends a stream: its views take their text's own width again.
        for (QWidget* w : m_widgets)
            if (auto* view = qobject_cast<MarkdownView*>(w)) view->setMarkdown(view->sourceText());
        return;
    }
    m_content = content;
    m_dirty = true;
    scheduleRender();
}

void MarkdownBubbleText::appendContent(const QString& piece) {
    if (piece.isEmpty()) return;
    m_content.append(piece);
    // Every piece a bubble shows apart from Markdown begins with a tag: text without one stays a
    // single Markdown piece, and the streamed text goes straight to its view without cutting the
    // whole text again. The view renders it now, only its open part: streamed pieces come gathered,
    // one hand-over at a time, and the caller lays the text out in the same turn.
    if (m_rendered && !m_dirty && !m_hasTag && !piece.contains(u'<') && m_pieces.size() == 1 &&
        m_pieces[0].kind == BubblePiece::Kind::Markdown) {
        if (auto* view = qobject_cast<MarkdownView*>(m_widgets[0])) {
            // The view and the piece keep texts of their own: one text shared by them would be
            // copied whole by the next append.
            view->appendMarkdown(piece);
            view->flush();
            m_pieceBehind = true;
            return;
        }
    }
    m_dirty = true;
    scheduleRender();
}

void MarkdownBubbleText::setStyleInputs(const MarkdownStyle& style) {
    if (m_rendered && style == m_style) return;
    m_style = style;
    m_dirty = true;
    for (size_t i = 0; i < m_widgets.size(); ++i) updateWidget(m_widgets[i], pieces()[i]);
}

void MarkdownBubbleText::setSelectable(bool selectable) {
    m_selectable = selectable;
    for (QWidget* w : m_widgets)
        if (auto* v = qobject_cast<MarkdownView*>(w)) v->setSelectable(selectable);
}

void MarkdownBubbleText::setMaxTextWidth(int width) {
    if (width == m_maxWidth) return;
    m_maxWidth = width;
    for (size_t i = 0; i < m_widgets.size(); ++i) updateWidget(m_widgets[i], pieces()[i]);
}

void MarkdownBubbleText::setLivePageContext(const LivePageContext& context) { m_live = context; }

void MarkdownBubbleText::scheduleRender() {
    // At most one render per frame, and never more than a third of the time once the text is
    // long enough that one render takes longer than a frame; counted from the end of the last one.
    const qint64 interval = std::max<qint64>(kMinRenderIntervalMs, 2 * m_lastRenderMs);
    if (!m_rendered || m_sinceRender.elapsed() >= interval) {
        m_frame.stop();
        render();
    } else if (!m_frame.isActive()) {
        m_frame.start(int(interval - m_sinceRender.elapsed()));
    }
}

void MarkdownBubbleText::flush() {
    if (m_dirty) {
        m_frame.stop();
        render();
    }
    // Streamed text may wait in a Markdown view for its next frame.
    for (QWidget* w : m_widgets)
        if (auto* view = qobject_cast<MarkdownView*>(w)) view->flush();
}

const std::vector<BubblePiece>& MarkdownBubbleText::pieces() const {
    if (m_pieceBehind) {
        m_pieces[0].text = m_content;
        m_pieceBehind = false;
    }
    return m_pieces;
}

void MarkdownBubbleText::render() {
    m_dirty = false;
    (void)pieces();  // the streamed piece's text caught up, so a piece that did not change compares equal
    m_rendered = true;
    QElapsedTimer took;
    took.start();
    std::vector<BubblePiece> pieces = BubbleTextSplitter::split(m_content);
    m_hasTag = m_content.contains(u'<');

    // Keep the widget of every position whose kind is unchanged (its folded state with it);
    // update it only when its piece changed.
    std::vector<QWidget*> widgets;
    widgets.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i < m_widgets.size() && m_pieces[i].kind == pieces[i].kind) {
            QWidget* w = m_widgets[i];
            if (!(m_pieces[i] == pieces[i])) updateWidget(w, pieces[i]);
            widgets.push_back(w);
            m_widgets[i] = nullptr;
        } else {
            widgets.push_back(createWidget(pieces[i]));
        }
    }
    for (QWidget* old : m_widgets) {
        if (!old) continue;
        m_layout->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    bool order = m_layout->count() == int(widgets.size());
    for (int i = 0; order && i < int(widgets.size()); ++i) order = m_layout->itemAt(i)->widget() == widgets[size_t(i)];
    if (!order) {
        while (m_layout->count() > 0) delete m_layout->takeAt(0);
        for (QWidget* w : widgets) m_layout->addWidget(w, 0, Qt::AlignLeft);
    }
    m_widgets = std::move(widgets);
    m_pieces = std::move(pieces);
    updateGeometry();
    m_lastRenderMs = took.elapsed();
    m_sinceRender.restart();
}

QWidget* MarkdownBubbleText::createWidget(const BubblePiece& piece) {
    QWidget* w = nullptr;
    switch (piece.kind) {
    case BubblePiece::Kind::Markdown: {
        auto* v = new MarkdownView(this);
        v->setSelectable(m_selectable);
        connect(v, &MarkdownView::tapped, this, &MarkdownBubbleText::tapped);
        w = v;
        break;
    }
    case BubblePiece::Kind::Think:
        w = new ThinkWidget(this);
        break;
    case BubblePiece::Kind::Details:
        w = new DetailsWidget(this);
        break;
    case BubblePiece::Kind::LivePage:
        w = new LivePageSlot(this);
        break;
    }
    updateWidget(w, piece);
    return w;
}

void MarkdownBubbleText::updateWidget(QWidget* w, const BubblePiece& piece) {
    if (auto* v = qobject_cast<MarkdownView*>(w)) {
        v->setMaxTextWidth(m_maxWidth);
        v->setStyleInputs(m_style);
        v->setMarkdown(piece.text);
        v->flush();
    } else if (auto* t = qobject_cast<ThinkWidget*>(w)) {
        t->setInputs(piece.text, piece.streaming, m_style.fontSize, m_style.textColor);
        t->setMaximumWidth(m_maxWidth);
    } else if (auto* d = qobject_cast<DetailsWidget*>(w)) {
        d->setMaxTextWidth(m_maxWidth);
        d->setInputs(piece.summary, piece.text, m_style);
        d->setMaximumWidth(m_maxWidth);
    } else if (auto* l = qobject_cast<LivePageSlot*>(w)) {
        l->setInputs(piece, m_live);
        l->setMaximumWidth(m_maxWidth);
    }
}

}  // namespace vorel
