#include "chat/ui/views/markdown_renderer.h"

#include "core/ui/app_theme.h"
#include "prompt/status_bar_extractor.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace vorel {

namespace {

QString px(double v) { return QString::number(v, 'f', 1) + QStringLiteral("px"); }
QString familyRule(const QString& family) {
    return family.isEmpty() ? QString() : QStringLiteral("font-family: '%1';").arg(QString(family).remove(u'\''));
}

struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};

// Pictures the message may not load lose their address, so the view shows the placeholder.
void blankForbiddenPictures(cmark_node* root) {
    cmark_iter* it = cmark_iter_new(root);
    cmark_event_type ev;
    while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
        cmark_node* node = cmark_iter_get_node(it);
        if (ev != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_IMAGE) continue;
        const char* url = cmark_node_get_url(node);
        if (!MarkdownRenderer::isAllowedPicture(QString::fromUtf8(url ? url : "")))
            cmark_node_set_url(node, "vorel-broken:");
    }
    cmark_iter_free(it);
}

// How deep block and inline containers nest. Rich-text layout slows down steeply with depth (a few
// kilobytes of "- - - …" held the UI thread for seconds), so past the limit the text shows plain.
int nestingDepth(cmark_node* root) {
    int depth = 0;
    int deepest = 0;
    cmark_iter* it = cmark_iter_new(root);
    cmark_event_type ev;
    while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
        if (ev == CMARK_EVENT_ENTER && cmark_node_first_child(cmark_iter_get_node(it))) {
            deepest = std::max(deepest, ++depth);
        } else if (ev == CMARK_EVENT_EXIT) {
            --depth;
        }
    }
    cmark_iter_free(it);
    return deepest;
}

bool isNodeOf(cmark_node* node, const char* type) {
    const char* name = cmark_node_get_type_string(node);
    return name && std::strcmp(name, type) == 0;
}

int tableCells(cmark_node* table) {
    int cells = 0;
    for (cmark_node* row = cmark_node_first_child(table); row; row = cmark_node_next(row))
        for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) ++cells;
    return cells;
}

// Tables past the cell budget become code blocks of their source lines (what the person would
// have typed); the tables before them, within the budget, stay tables.
void flattenLargeTables(cmark_node* root, const QByteArray& utf8) {
    std::vector<cmark_node*> tooLarge;
    int budget = MarkdownRenderer::kMaxTableCells;
    cmark_iter* it = cmark_iter_new(root);
    cmark_event_type ev;
    while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
        cmark_node* node = cmark_iter_get_node(it);
        if (ev != CMARK_EVENT_ENTER || !isNodeOf(node, "table")) continue;
        const int cells = tableCells(node);
        if (cells > budget)
            tooLarge.push_back(node);
        else
            budget -= cells;
    }
    cmark_iter_free(it);
    if (tooLarge.empty()) return;
    const QList<QByteArray> lines = utf8.split('\n');
    for (cmark_node* table : tooLarge) {
        const int first = std::max(1, cmark_node_get_start_line(table));
        const int last = std::clamp(cmark_node_get_end_line(table), first, int(lines.size()));
        QByteArray source;
        for (int line = first; line <= last; ++line) source += lines.value(line - 1) + '\n';
        cmark_node* code = cmark_node_new(CMARK_NODE_CODE_BLOCK);
        cmark_node_set_literal(code, source.constData());
        cmark_node_insert_before(table, code);
        cmark_node_free(table);
    }
}

QString plainParagraphs(const QString& text) {
    return QStringLiteral("<p style=\"white-space: pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

const QString kRecallMark = QStringLiteral("^^recall slice ");

}  // namespace

bool MarkdownRenderer::needsPreparing(const QString& text, qsizetype known) {
    static const QString statusBarOpen = QStringLiteral("<statusBar>");
    // A mark may begin in the known part and end after it: the search starts a mark's length back.
    const qsizetype from =
        std::clamp<qsizetype>(known - std::max(statusBarOpen.size(), kRecallMark.size()) + 1, 0, text.size());
    const QStringView rest = QStringView(text).mid(from);
    return rest.contains(statusBarOpen) || rest.contains(kRecallMark);
}

QString MarkdownRenderer::prepareBodyStart(const QString& text, qsizetype limit, qsizetype* wholeLength) {
    return prepareBodyStart(text, limit, wholeLength, needsPreparing(text));
}

QString MarkdownRenderer::prepareBodyStart(const QString& text, qsizetype limit, qsizetype* wholeLength,
                                           bool needsPrepared) {
    // Recall marks change the length, and a removed status bar may bring the parts of one together:
    // such a text is prepared whole.
    if (needsPrepared) {
        QString body = prepareBody(text);
        *wholeLength = body.size();
        body.truncate(limit);
        return body;
    }
    return StatusBarExtractor::trimmedStart(text, limit, wholeLength);
}

QString MarkdownRenderer::prepareBody(const QString& text) {
    static const QRegularExpression recall(QStringLiteral(R"(\^\^recall slice (\d+)\^\^)"));
    static const QString superscripts = QStringLiteral("¹²³⁴⁵⁶⁷⁸⁹");
    QString body = StatusBarExtractor::removeStatusBarTags(text);
    if (!body.contains(kRecallMark)) return body;
    QString out;
    qsizetype cursor = 0;
    auto it = recall.globalMatch(body);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(body).mid(cursor, m.capturedStart() - cursor);
        const QString digits = m.captured(1);
        if (digits.size() == 1 && digits != QStringLiteral("0"))
            out += superscripts.at(digits.toInt() - 1);
        else
            out += digits;
        cursor = m.capturedEnd();
    }
    out += QStringView(body).mid(cursor);
    return out;
}

std::optional<QString> MarkdownRenderer::plainParagraphHtml(QStringView markdown) {
    // Letters, digits and inner spaces open no block and hold no inline markup, entity, autolink
    // or character the HTML escapes: the text is one paragraph as it stands, its final spaces
    // dropped. A leading space (four of them start code) and anything else goes through the parser.
    qsizetype end = markdown.size();
    while (end > 0 && markdown[end - 1] == u' ') --end;
    if (end == 0 || markdown[0] == u' ') return std::nullopt;
    for (qsizetype i = 0; i < end; ++i) {
        const QChar c = markdown[i];
        if (c != u' ' && !c.isLetterOrNumber()) return std::nullopt;
    }
    static const QString open = QStringLiteral("<p>");
    static const QString close = QStringLiteral("</p>\n");
    QString html;
    html.reserve(open.size() + end + close.size());
    html.append(open).append(markdown.left(end)).append(close);
    return html;
}

namespace {

// Characters that may open, close or take part in markup wherever they stand in a paragraph.
bool marksUp(QChar c) {
    switch (c.unicode()) {
    case '*':
    case '_':
    case '~':
    case '`':
    case '[':
    case ']':
    case '<':
    case '>':
    case '&':
    case '\\':
    case '|':
    case ':':
    case '@':
    case '\t':
    case '\n':
    case '\r':
        return true;
    default:
        return false;
    }
}

// A character that reads as itself in any paragraph text: a letter or digit of the basic plane, a
// space or a punctuation mark or symbol that opens no markup (no control, combining mark or half of
// a pair: the parser's rules around delimiters look at the kind of the characters beside them).
bool plainCharacter(QChar c) {
    if (c == u' ') return true;
    if (c.isSurrogate() || marksUp(c)) return false;
    if (c.isLetterOrNumber()) return true;
    switch (c.category()) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Other:
        return true;
    default:
        return false;
    }
}

// Whether a line of a paragraph stays paragraph text whatever is added to its end on the same
// line: it is no list marker waiting for its item, no heading mark, and not made only of the marks
// that underline a heading, break the text or make a table's rule.
bool staysText(QStringView line) {
    while (!line.isEmpty() && line[0] == u' ') line = line.mid(1);
    // A letter, an opening quote or parenthesis, or emphasis: no block starts with them.
    if (line.isEmpty() || !(line[0].isLetter() || QStringView(u"*_\"'(\u201C\u2018\u300C\u300E\uFF08").contains(line[0])))
        return false;
    if ((line[0] == u'-' || line[0] == u'+' || line[0] == u'*') && (line.size() == 1 || line[1] == u' ')) return false;
    qsizetype digits = 0;
    while (digits < line.size() && line[digits].isDigit()) ++digits;
    if (digits > 0 && digits < line.size() && (line[digits] == u'.' || line[digits] == u')') &&
        (digits + 1 == line.size() || line[digits + 1] == u' '))
        return false;
    const auto only = [&line](QStringView marks) {
        return std::all_of(line.begin(), line.end(), [&marks](QChar c) { return marks.contains(c); });
    };
    return !only(u"-=*_ ") && !only(u"|-: ");
}

}  // namespace

std::optional<QString> MarkdownRenderer::paragraphAppended(const QString& html, QStringView before, QStringView added) {
    static const QString close = QStringLiteral("</p>\n");
    if (added.isEmpty() || !html.endsWith(close) || html.size() <= close.size()) return std::nullopt;
    for (const QChar c : added)
        if (!plainCharacter(c)) return std::nullopt;
    // What ends the text before: its last visible character, then spaces and at most one line end.
    qsizetype end = before.size();
    while (end > 0 && (before[end - 1] == u' ' || before[end - 1] == u'\n')) --end;
    if (end == 0 || !plainCharacter(before[end - 1]) || before[end - 1] == u' ') return std::nullopt;
    const QStringView between = before.mid(end);
    const qsizetype lineEnd = between.indexOf(u'\n');
    if (lineEnd >= 0 && (between.indexOf(u'\n', lineEnd + 1) >= 0 || lineEnd + 1 < between.size())) return std::nullopt;
    // Nothing appended to the line the words go on may make it a list item, a heading, a line under
    // a heading or a table's; a new line must start with what it shows (its spaces would go).
    if (lineEnd >= 0 ? added[0] == u' ' || !staysText(added)
                     : !staysText(before.mid(before.lastIndexOf(u'\n', end - 1) + 1).toString() + added.toString()))
        return std::nullopt;
    // A bracket before may still become a link with a parenthesis that comes; whether a web or mail
    // address before becomes a link may depend on the text after it.
    if (before.contains(u'[') || before.contains(u'@') || before.contains(u"://") ||
        before.contains(u"www.", Qt::CaseInsensitive))
        return std::nullopt;
    // An address starting with "www." becomes a link.
    if (added.contains(QStringLiteral("www."), Qt::CaseInsensitive)) return std::nullopt;
    if (between.isEmpty() && added[0] != u' ') {
        // The words go on the last word: it must hold nothing a longer word turns into a link, an
        // entity or an escape.
        qsizetype wordStart = end;
        while (wordStart > 0 && before[wordStart - 1] != u' ' && before[wordStart - 1] != u'\n') --wordStart;
        for (const QChar c : before.mid(wordStart, end - wordStart))
            if (c == u':' || c == u'@' || c == u'&' || c == u'\\') return std::nullopt;
        qsizetype wordEnd = 0;
        while (wordEnd < added.size() && added[wordEnd] != u' ') ++wordEnd;
        const QString word = before.mid(wordStart, end - wordStart).toString() + added.left(wordEnd).toString();
        if (word.contains(QStringLiteral("www."), Qt::CaseInsensitive)) return std::nullopt;
    }
    // The words' own final spaces are dropped, as at the end of any paragraph.
    qsizetype addedEnd = added.size();
    while (addedEnd > 0 && added[addedEnd - 1] == u' ') --addedEnd;
    QString out;
    out.reserve(html.size() + added.size() + 16);
    out.append(QStringView(html).left(html.size() - close.size()));
    if (addedEnd > 0) {
        if (lineEnd < 0) {
            out.append(between);
        } else {
            // Two spaces or more before a line end break the line; fewer make it a space.
            out.append(lineEnd >= 2 ? QStringLiteral("<br />\n") : QStringLiteral("\n"));
        }
        for (const QChar c : added.left(addedEnd)) {
            if (c == u'"')
                out.append(QStringLiteral("&quot;"));
            else
                out.append(c);
        }
    }
    out.append(close);
    return out;
}

QString MarkdownRenderer::toHtml(const QString& markdown, bool* tooDeep) {
    // Looked up once: the registry is searched by name, and a streamed reply renders its open
    // paragraph on every hand-over.
    static const std::vector<cmark_syntax_extension*> extensions = [] {
        cmark_gfm_core_extensions_ensure_registered();
        std::vector<cmark_syntax_extension*> found;
        for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
            if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) found.push_back(ext);
        return found;
    }();
    const int options = CMARK_OPT_FOOTNOTES | CMARK_OPT_GITHUB_PRE_LANG;
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(options));
    for (cmark_syntax_extension* ext : extensions) cmark_parser_attach_syntax_extension(parser.get(), ext);
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    std::unique_ptr<cmark_node, NodeDeleter> doc(cmark_parser_finish(parser.get()));
    const bool deep = nestingDepth(doc.get()) > kMaxNesting;
    if (tooDeep) *tooDeep = deep;
    if (deep) return plainParagraphs(markdown);
    flattenLargeTables(doc.get(), utf8);
    blankForbiddenPictures(doc.get());
    char* raw = cmark_render_html(doc.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
    QString html = QString::fromUtf8(raw);
    free(raw);

    // Rich-text documents have no form controls: task-list boxes become check-box characters.
    static const QRegularExpression checked(QStringLiteral(R"(<input type="checkbox" checked="" disabled="" />\s*)"));
    static const QRegularExpression unchecked(QStringLiteral(R"(<input type="checkbox" disabled="" />\s*)"));
    if (html.contains(QStringLiteral("<input"))) {
        html.replace(checked, QStringLiteral("☑ "));
        html.replace(unchecked, QStringLiteral("☐ "));
    }
    // Rich text knows strike-through as <s>, not <del>.
    html.replace(QStringLiteral("<del>"), QStringLiteral("<s>"))
        .replace(QStringLiteral("</del>"), QStringLiteral("</s>"));
    if (html.contains(QStringLiteral("class=\"footnotes\"")))
        html.replace(QStringLiteral("<section class=\"footnotes\""),
                     QStringLiteral("<hr /><section class=\"footnotes\""));
    return html;
}

namespace {

// Whether `line` (of a block that is not fenced code) starts something other than paragraph text:
// a list item, a quote, a thematic break, a fence, a raw HTML block or indented code (at the start of a block), or is
// part of a table.
bool startsOtherThanText(QStringView line, bool firstOfBlock) {
    if (line.contains(u'|')) return true;
    qsizetype i = 0;
    while (i < line.size() && line[i] == u' ') ++i;
    if (i >= 4) return firstOfBlock;
    if (i >= line.size()) return false;
    const QChar c = line[i];
    // A thematic break (three or more of - * _, spaces between).
    if (c == u'-' || c == u'*' || c == u'_') {
        qsizetype marks = 0;
        bool onlyMarks = true;
        for (qsizetype k = i; k < line.size() && onlyMarks; ++k) {
            if (line[k] == c)
                ++marks;
            else if (line[k] != u' ' && line[k] != u'\t')
                onlyMarks = false;
        }
        if (onlyMarks && marks >= 3) return true;
    }
    if (c == u'>' || c == u'<' || c == u'`' || c == u'~' || c == u'\t') return true;
    if ((c == u'-' || c == u'*' || c == u'+') && (i + 1 >= line.size() || line[i + 1] == u' ' || line[i + 1] == u'\t'))
        return true;
    qsizetype d = i;
    while (d < line.size() && line[d].isDigit()) ++d;
    return d > i && d < line.size() && (line[d] == u'.' || line[d] == u')');
}

// The fence a line opens or closes (``` or ~~~, up to three spaces in), else empty.
QStringView fenceOf(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == u' ') ++i;
    const QStringView rest = line.mid(i);
    if (rest.startsWith(u"```") || rest.startsWith(u"~~~")) {
        qsizetype n = 0;
        while (n < rest.size() && rest[n] == rest[0]) ++n;
        return rest.left(n);
    }
    return {};
}

}  // namespace

qsizetype MarkdownRenderer::settledLength(const QString& body) { return MarkdownSettleScan().advance(body); }

qsizetype MarkdownSettleScan::advance(QStringView body) {
    for (;;) {
        // Only what came since the last call is looked at: a line may grow over many calls.
        const qsizetype end = body.indexOf(u'\n', std::max(m_at, m_looked));
        const qsizetype lineEnd = end < 0 ? body.size() : end;
        noteMarks(body, lineEnd);
        if (end < 0) {
            m_looked = body.size();
            break;  // the last line is still being written
        }
        readLine(body.mid(m_at, end - m_at), m_at, end + 1);
        m_at = m_looked = m_marked = end + 1;
    }
    if (m_pipes * 2 > MarkdownRenderer::kMaxTableCells) return 0;
    // A link definition or a footnote may change a link written anywhere before it, and what follows
    // may refer to one: nothing settles from the first bracket on once the text holds one.
    if (m_reachesBack) return m_settledBeforeBracket;
    return m_settled;
}

void MarkdownSettleScan::noteMarks(QStringView body, qsizetype lineEnd) {
    // Marks in fenced code are code: no bracket there opens a link, no pipe makes a cell.
    if (m_fenceLength > 0) {
        m_marked = lineEnd;
        return;
    }
    // Back one character: a mark of two may straddle the part looked at before.
    const qsizetype from = std::max(m_at, m_marked - 1);
    const QStringView part = body.mid(from, lineEnd - from);
    if (!m_bracketSeen) {
        const qsizetype bracket = part.indexOf(u'[');
        if (bracket >= 0) {
            m_bracketSeen = true;
            m_settledBeforeBracket = m_settled;
        }
    }
    if (m_bracketSeen && (part.contains(u"]:") || part.contains(u"[^"))) m_reachesBack = true;
    m_pipes += body.mid(std::max(m_at, m_marked), lineEnd - std::max(m_at, m_marked)).count(u'|');
    m_marked = lineEnd;
}

void MarkdownSettleScan::readLine(QStringView line, qsizetype start, qsizetype next) {
    Q_UNUSED(start);
    const QStringView lineFence = fenceOf(line);
    if (m_fenceLength > 0) {
        if (lineFence.size() >= m_fenceLength && lineFence[0] == m_fenceChar && line.trimmed() == lineFence)
            m_fenceLength = 0;
        return;
    }
    if (line.trimmed().isEmpty()) {
        if (m_inBlock && m_blockIsText && !m_frozen) m_settled = next;
        m_inBlock = false;
        return;
    }
    qsizetype indent = 0;
    while (indent < line.size() && line[indent] == u' ') ++indent;
    // Some raw HTML blocks (comments, scripts) run over blank lines: nothing after one settles.
    if (indent < 4 && indent < line.size() && line[indent] == u'<') m_frozen = true;
    if (!lineFence.isEmpty()) {
        m_fenceChar = lineFence[0];
        m_fenceLength = lineFence.size();
        m_inBlock = true;
        m_blockIsText = false;
        return;
    }
    const bool first = !m_inBlock;
    if (first) m_blockIsText = true;
    m_inBlock = true;
    if (startsOtherThanText(line, first)) m_blockIsText = false;
}

double MarkdownRenderer::effectiveFontSize(const MarkdownStyle& style) {
    return style.fontSize && *style.fontSize > 0 ? *style.fontSize : 16.0;
}

QColor MarkdownRenderer::emphasisColor(const MarkdownStyle& style) {
    if (style.italicTextColor) {
        return style.italicTextColor->alpha() == 255 ? AppTheme::withAlpha(*style.italicTextColor, 0.65)
                                                     : *style.italicTextColor;
    }
    if (style.textColor)
        return style.textColor->alpha() == 255 ? AppTheme::withAlpha(*style.textColor, 0.65) : *style.textColor;
    return AppTheme::withAlpha(AppTheme::scheme().onSurface, 0.65);
}

QString MarkdownRenderer::fontFamily(const QString& stored) {
    return stored == QStringLiteral("Default") ? QString() : stored;
}

QString MarkdownRenderer::styleSheet(const MarkdownStyle& s) {
    const ColorScheme& theme = AppTheme::scheme();
    const double size = effectiveFontSize(s);
    const QColor text = s.textColor.value_or(theme.onSurface);
    const QString normal = fontFamily(s.normalTextFont);
    const QString italic = fontFamily(s.italicTextFont);
    const QString bold = fontFamily(s.boldTextFont);
    const QColor quoteBg = s.blockquoteBackgroundColor.value_or(theme.secondaryContainer);
    const QColor link = s.textColor.value_or(theme.primary);
    const QColor code = s.textColor.value_or(theme.onSecondaryContainer);
    const QColor strong = s.boldTextColor ? *s.boldTextColor : text;
    const QColor rule = s.textColor ? AppTheme::withAlpha(*s.textColor, 0.2) : theme.outlineVariant;

    QString out;
    out += QStringLiteral("body, p, li { color: %1; font-size: %2; %3 }\n")
               .arg(AppTheme::cssRgba(text), px(size), familyRule(normal));
    const double factors[] = {1.5, 1.3, 1.2, 1.1, 1.0, 1.0};
    for (int i = 0; i < 6; ++i)
        out += QStringLiteral("h%1 { color: %2; font-weight: 700; font-size: %3; %4 }\n")
                   .arg(i + 1)
                   .arg(AppTheme::cssRgba(text), px(size * factors[i]), familyRule(normal));
    out += QStringLiteral("em { font-style: italic; color: %1; %2 }\n")
               .arg(AppTheme::cssRgba(emphasisColor(s)), familyRule(italic));
    out +=
        QStringLiteral("strong { font-weight: 700; color: %1; %2 }\n").arg(AppTheme::cssRgba(strong), familyRule(bold));
    out += QStringLiteral("a { color: %1; text-decoration: underline; }\n").arg(AppTheme::cssRgba(link));
    // Inline code stands apart from the text: set in a fixed-pitch face on the tinted ground code
    // blocks have.
    out += QStringLiteral("code { color: %1; background-color: %2; font-size: %3; font-family: '%4'; }\n")
               .arg(AppTheme::cssRgba(code), AppTheme::cssRgba(quoteBg), px(size * 0.8),
                    normal.isEmpty() ? QStringLiteral("monospace") : normal);
    // Long code lines wrap inside the bubble: a bubble has no sideways scrolling.
    out += QStringLiteral("pre { background-color: %1; padding: 6px; white-space: pre-wrap; }\n")
               .arg(AppTheme::cssRgba(quoteBg));
    out += QStringLiteral("blockquote { background-color: %1; margin-left: 8px; padding: 4px; }\n")
               .arg(AppTheme::cssRgba(quoteBg));
    out += QStringLiteral(
               "table { border-collapse: collapse; border-style: solid; border-width: 0.8px; border-color: %1; }\n")
               .arg(AppTheme::cssRgba(text));
    out +=
        QStringLiteral(
            "th { color: %1; font-weight: 700; border-style: solid; border-width: 0.8px; border-color: %1; padding: 4px; %2 }\n")
            .arg(AppTheme::cssRgba(text), familyRule(normal));
    out += QStringLiteral(
               "td { color: %1; border-style: solid; border-width: 0.8px; border-color: %1; padding: 4px; %2 }\n")
               .arg(AppTheme::cssRgba(text), familyRule(normal));
    out += QStringLiteral("hr { color: %1; background-color: %1; }\n").arg(AppTheme::cssRgba(rule));
    out += QStringLiteral("sup { font-size: %1; }\n").arg(px(size * 0.7));
    return out;
}

bool MarkdownRenderer::isAllowedPicture(const QString& address) {
    const QString a = address.trimmed();
    return a.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
           a.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive) ||
           a.startsWith(QStringLiteral("data:image/"), Qt::CaseInsensitive) ||
           a.startsWith(QStringLiteral("rel://image_cache/"));
}

bool MarkdownRenderer::isAllowedLink(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("mailto")) return !url.path().isEmpty();
    return (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) && !url.host().isEmpty();
}

}  // namespace vorel
