#pragma once

#include "chat/ui/views/markdown_style.h"
#include "platform/vorel_export.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace vorel {

// GitHub-flavoured Markdown (tables, task lists, footnotes, strike-through, automatic links,
// fenced code) to the HTML subset a rich-text document shows, plus the document style sheet that
// carries the chat's display settings. Raw HTML in the text is dropped, never rendered.
class VOREL_EXPORT MarkdownRenderer final {
public:
    MarkdownRenderer() = delete;

    // What reaches Markdown: status-bar blocks removed and the text trimmed, recall marks
    // "^^recall slice N^^" turned into superscript digits (1-9) or plain digits (anything else).
    [[nodiscard]] static QString prepareBody(const QString& text);
    // prepareBody(text) cut to its first `limit` characters, the length of the whole body in
    // `wholeLength`; a text that needs nothing but trimming is not copied whole on the way.
    [[nodiscard]] static QString prepareBodyStart(const QString& text, qsizetype limit, qsizetype* wholeLength);
    // The same, told whether the text needs more than trimming (needsPreparing).
    [[nodiscard]] static QString prepareBodyStart(const QString& text, qsizetype limit, qsizetype* wholeLength,
                                                  bool needsPrepared);
    // Whether prepareBody changes `text` beyond trimming (a status-bar block, a recall mark). Its
    // first `known` characters were looked at before and held none: only what follows is read, so a
    // text streamed in is read once, not again on every render.
    [[nodiscard]] static bool needsPreparing(const QString& text, qsizetype known = 0);

    // Text nested deeper than kMaxNesting (lists in lists, quotes in quotes, …) is shown as plain
    // text instead: rich-text layout would take seconds to minutes over it.
    static constexpr int kMaxNesting = 32;
    // Table cells, counted over the whole text, that are laid out as a table. A table past the
    // budget shows as its source lines in a code block: laying out thousands of cells held the UI
    // thread for seconds, plain lines take milliseconds.
    static constexpr int kMaxTableCells = 1500;
    // `tooDeep`, when given, tells whether the text nested past kMaxNesting and shows plain.
    [[nodiscard]] static QString toHtml(const QString& markdown, bool* tooDeep = nullptr);
    // toHtml(before + added) made from `html`, which is toHtml(before), when `added` only lengthens
    // the paragraph that ends it with plain words (letters, digits, spaces and punctuation that opens
    // no markup, on the same line) and nothing before it can change for them: a streamed paragraph
    // is then not parsed again whole on every hand-over. Nothing for any other text.
    [[nodiscard]] static std::optional<QString> paragraphAppended(const QString& html, QStringView before,
                                                                  QStringView added);
    // toHtml of a text that can only be one plain paragraph (letters, digits and spaces, not
    // starting with a space), made without parsing it; nothing for any other text. A streamed
    // reply's open paragraph is mostly such words, rendered again on every hand-over.
    [[nodiscard]] static std::optional<QString> plainParagraphHtml(QStringView markdown);

    // How much of `body` can no longer change how it renders, whatever text is appended: the text
    // up to the last blank line that closes a plain paragraph or a heading outside fenced code.
    // 0 when there is no such line or the text holds more table cells than the budget could hold.
    // Once the text holds what reaches across blocks (a link definition, a footnote), only what
    // lies before its first bracket stays settled: text without a bracket holds no link a
    // definition could change. Nothing settles after a line that may open a raw HTML block (it may
    // run over blank lines). The settled part rendered alone and the rest rendered alone make the
    // same document as the whole.
    [[nodiscard]] static qsizetype settledLength(const QString& body);

    [[nodiscard]] static QString styleSheet(const MarkdownStyle& style);

    // Picture addresses a message may show: web pictures, data pictures and the image cache.
    // Anything else (a local file, another scheme) shows the broken-picture placeholder.
    [[nodiscard]] static bool isAllowedPicture(const QString& address);
    // Links open only for these schemes; anything else is ignored.
    [[nodiscard]] static bool isAllowedLink(const QUrl& url);

    [[nodiscard]] static double effectiveFontSize(const MarkdownStyle& style);
    [[nodiscard]] static QColor emphasisColor(const MarkdownStyle& style);
    // "" and "Default" mean no family of our own.
    [[nodiscard]] static QString fontFamily(const QString& stored);
};

// MarkdownRenderer::settledLength over a text that only grows (a streamed reply): each call reads
// only the lines completed since the last one, so finding the settled part costs the new text alone.
class VOREL_EXPORT MarkdownSettleScan final {
public:
    // The settled length of `body`, which starts with the body given to the last call.
    [[nodiscard]] qsizetype advance(QStringView body);

private:
    void readLine(QStringView line, qsizetype start, qsizetype next);
    // Brackets, definitions and table cell marks in the line being read, up to `lineEnd`.
    void noteMarks(QStringView body, qsizetype lineEnd);

    qsizetype m_at = 0;      // where the first unread line starts
    qsizetype m_looked = 0;  // how far that line was searched for its end
    qsizetype m_marked = 0;  // how far it was searched for marks
    qsizetype m_settled = 0;
    bool m_bracketSeen = false;
    qsizetype m_settledBeforeBracket = 0;  // what had settled when the first bracket came
    QChar m_fenceChar;  // the open fence; m_fenceLength 0 outside fenced code
    qsizetype m_fenceLength = 0;
    bool m_inBlock = false;
    bool m_blockIsText = false;  // the block so far is paragraph text or a heading
    bool m_frozen = false;       // a raw HTML block may have begun: nothing after it settles
    bool m_reachesBack = false;  // a link definition or a footnote met
    qsizetype m_pipes = 0;       // table cell marks outside fenced code
};

}  // namespace vorel
