#pragma once

#include "chat/ui/views/markdown_renderer.h"
#include "chat/ui/views/markdown_style.h"
#include "platform/vorel_export.h"

#include <QElapsedTimer>
#include <QTextBrowser>
#include <QTimer>
#include <vector>

class QTextCursor;

namespace vorel {

// One Markdown body as rich text: sized to its content (up to the width it is given), styled by
// the chat's display settings, pictures from the web, data addresses and the image cache, links
// handed to the URL launcher for http, https and mailto only. While a reply streams, the text may
// change many times a frame; the document changes at most once per frame, and then only after its
// settled part: the paragraphs a blank line closed are laid out once, the open rest is rendered
// again.
class VOREL_EXPORT MarkdownView final : public QTextBrowser {
    Q_OBJECT
public:
    explicit MarkdownView(QWidget* parent = nullptr);

    // The raw piece of message text (status-bar blocks and recall marks are handled here).
    void setMarkdown(const QString& text);
    // The streamed continuation of the text: the view keeps the text it was given and appends to it,
    // in time proportional to the piece. While text streams in, the view only widens; the same text
    // set again (the stored message at the end of the stream) takes its own width.
    void appendMarkdown(const QString& piece);
    void setStyleInputs(const MarkdownStyle& style);
    void setSelectable(bool selectable);
    void setMaxTextWidth(int width);
    // Renders a pending change now.
    void flush();

    // A message longer than this shows that much first, then one more part per "Show more".
    static constexpr qsizetype kShownChunk = 32000;
    static constexpr const char* kMoreLink = "vorel-more:";
    void showMore();

    [[nodiscard]] QString sourceText() const { return m_text; }
    [[nodiscard]] QString renderedHtml() const { return m_openStart >= 0 ? m_settledHtml + m_openHtml : m_html; }
    [[nodiscard]] int renderCount() const { return m_renders; }

    // Hands `url` to the URL launcher when its scheme may be opened; answers whether it did.
    static bool launchUrl(const QUrl& url);

    // Pictures: the image cache, data pictures and web pictures; anything else the placeholder.
    QVariant loadResource(int type, const QUrl& name) override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // A click that was no link and no selection (the bubble opens its action bar on it).
    void tapped();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void scheduleRender();
    void render();
    void renderWhole(const QString& body);
    // Renders what follows the settled part again; false when the settled part changed.
    bool renderOpenPart(const QString& body);
    // MarkdownRenderer::settledLength of `body`, read on from the last body when it grew from it.
    qsizetype settledLength(const QString& body);
    // Adds the blocks of `html` after the cursor's block, each with its own format.
    void appendBlocks(QTextCursor& cursor, const QString& html);
    // A long paragraph at the open end is cut into two blocks that look as the one did, so that a
    // render lays out only the last lines of a paragraph that streams on and on. The stored text
    // set at the end of the stream (or another width) renders it whole again.
    void cutLongOpenParagraph();
    // Each line of the document from the block holding `position` on, with what decides how it
    // is drawn; empty when a line there lies in a table (a table draws borders between its lines).
    struct DrawnLine;
    [[nodiscard]] std::vector<DrawnLine> drawnLinesFrom(int position) const;
    void relayout();
    QImage fitted(const QImage& img) const;
    // The address of the picture under `pos`, empty when there is none.
    [[nodiscard]] QString pictureAt(const QPoint& pos) const;
    void fetch(const QUrl& url);

    QString m_text;
    // How much of m_text is known to hold no status-bar block or recall mark (a streamed text is
    // looked through once, as it comes).
    qsizetype m_plainUpTo = 0;
    QString m_html;
    // The settled part of the shown text, its HTML, and where the rest starts in the document
    // (-1: the document is not split).
    QString m_settledBody;
    QString m_settledHtml;
    QString m_openHtml;
    int m_openStart = -1;
    // The body the last render showed (while the document is split).
    QString m_renderedBody;
    // The body the settle scan has read, and the scan.
    QString m_scannedBody;
    MarkdownSettleScan m_scan;
    qsizetype m_shownChars = kShownChunk;
    MarkdownStyle m_style;
    int m_maxWidth = 600;
    QSize m_size{1, 1};
    // Text streams in: the width only grows. The document's ideal width follows its last lines (the
    // space that ends the last block counts, a word fits a line until it grows and wraps), so it
    // comes and goes by a few pixels as the last line fills, and the bubble's edge would twitch
    // with it (and paint its edge again) many times a second.
    bool m_widening = false;
    // How many cuts the document holds in its open end.
    int m_cuts = 0;
    bool m_dirty = false;
    bool m_styleDirty = true;
    int m_renders = 0;
    QTimer m_frame;
    QElapsedTimer m_sinceRender;
    QPoint m_pressPos;
};

}  // namespace vorel
