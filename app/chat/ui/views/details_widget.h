#pragma once

#include "chat/ui/views/markdown_style.h"
#include "platform/vorel_export.h"

#include <QWidget>

class QScrollArea;

namespace vorel {

class FoldHeader;
class MarkdownBubbleText;

// A collapsible details block: a bold title that folds the body in and out. The body is a full
// message view (selectable), so nested blocks, thinking sections and LivePage tags render in it.
class VOREL_EXPORT DetailsWidget final : public QWidget {
    Q_OBJECT
public:
    explicit DetailsWidget(QWidget* parent = nullptr);

    void setInputs(const QString& summary, const QString& content, const MarkdownStyle& style);
    void setMaxTextWidth(int width);
    void setExpanded(bool expanded);
    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    [[nodiscard]] QString summary() const { return m_summary; }
    // The body view; null until the block was first opened.
    [[nodiscard]] MarkdownBubbleText* body() const { return m_bodyText; }

private:
    void refresh();

    FoldHeader* m_header;
    QScrollArea* m_scroll;
    MarkdownBubbleText* m_bodyText = nullptr;
    QString m_summary;
    QString m_content;
    MarkdownStyle m_style;
    int m_maxWidth = 600;
    bool m_expanded = false;
};

}  // namespace vorel
