#pragma once

#include "chat/ui/views/bubble_text_splitter.h"
#include "chat/ui/views/live_page_config_cache.h"
#include "chat/ui/views/markdown_style.h"
#include "platform/vorel_export.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <vector>

class QVBoxLayout;

namespace vorel {

// The text of one message as the user reads it: Markdown pieces, the thinking section,
// collapsible details blocks and LivePage tags, stacked and left-aligned. A streamed reply calls
// setContent on every piece; the pieces are cut again at most once per frame and only the pieces
// whose text changed are rendered again, so the open/closed state of a section survives.
class VOREL_EXPORT MarkdownBubbleText final : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownBubbleText(QWidget* parent = nullptr);

    void setContent(const QString& content);
    // The streamed continuation of the text: appended in time proportional to the piece. A piece
    // that continues the text's one Markdown piece is rendered at once (pieces are handed over at
    // most 20 times a second).
    void appendContent(const QString& piece);
    void setStyleInputs(const MarkdownStyle& style);
    void setSelectable(bool selectable);
    void setMaxTextWidth(int width);
    void setLivePageContext(const LivePageContext& context);
    // Applies a pending change now.
    void flush();

    [[nodiscard]] QString content() const { return m_content; }
    [[nodiscard]] const std::vector<BubblePiece>& pieces() const;
    [[nodiscard]] const std::vector<QWidget*>& pieceWidgets() const { return m_widgets; }

Q_SIGNALS:
    void tapped();

private:
    void scheduleRender();
    void render();
    QWidget* createWidget(const BubblePiece& piece);
    void updateWidget(QWidget* w, const BubblePiece& piece);

    QVBoxLayout* m_layout;
    QString m_content;
    MarkdownStyle m_style;
    LivePageContext m_live;
    bool m_selectable = false;
    int m_maxWidth = 600;
    bool m_dirty = false;
    bool m_rendered = false;
    bool m_hasTag = false;  // the text, as last cut, holds a '<'
    // The one Markdown piece of a streamed text lags behind it while the text streams; pieces()
    // brings it up to date.
    mutable std::vector<BubblePiece> m_pieces;
    mutable bool m_pieceBehind = false;
    std::vector<QWidget*> m_widgets;
    QTimer m_frame;
    QElapsedTimer m_sinceRender;
    qint64 m_lastRenderMs = 0;
};

}  // namespace vorel
