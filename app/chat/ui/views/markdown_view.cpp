#include "chat/ui/views/markdown_view.h"

#include "chat/ui/views/markdown_renderer.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/phase_tally.h"
#include "core/outside_fetcher.h"
#include "core/picture_bytes.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "platform/url_launcher.h"
#include "storage/path_utils.h"
#include "storage/safe_path.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace vorel {

namespace {

constexpr int kRenderFrameMs = 16;

// A streaming paragraph this many lines long is cut at the start of one of its lines, keeping this
// many in its open end: the document lays a block out whole whenever its text changes, and a
// paragraph of thousands of characters would be shaped and broken into lines again on every render.
constexpr int kCutAtLines = 40;
constexpr int kLinesKeptOpen = 12;

// Whether a block can be cut at the start of one of its lines and look as it did: text of one
// direction (the paragraph's direction comes from its first letters), no inline pictures, laid out
// from the left with no first-line indent, outside lists and tables.
bool cuttable(const QTextBlock& block) {
    const QTextBlockFormat format = block.blockFormat();
    if (block.textList() || QTextCursor(block).currentTable() || format.textIndent() != 0 ||
        format.layoutDirection() == Qt::RightToLeft || (format.alignment() & Qt::AlignHorizontal_Mask & ~Qt::AlignLeading & ~Qt::AlignLeft))
        return false;
    const QString text = block.text();
    for (const QChar c : text) {
        if (c == QChar::ObjectReplacementCharacter) return false;
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
        case QChar::DirAN:
            return false;
        default:
            break;
        }
    }
    return true;
}

// Web pictures fetched so far, shared by every view: a picture is fetched once per run.
QHash<QString, QImage>& webPictures() {
    static QHash<QString, QImage> cache;
    return cache;
}
QSet<QString>& failedPictures() {
    static QSet<QString> failed;
    return failed;
}
// Web pictures of replies the person clicked to load; once asked for, they load wherever they show.
QSet<QString>& clickedPictures() {
    static QSet<QString> clicked;
    return clicked;
}

// The grey rounded box every picture placeholder is drawn on.
QImage placeholderBox(int width) {
    QImage img(width, 100, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xEE, 0xEE, 0xEE));
    p.drawRoundedRect(QRectF(0, 0, width, 100), 8, 8);
    return img;
}

QImage placeholder(int width, bool broken) {
    const int w = std::max(40, std::min(width, 240));
    QImage img = placeholderBox(w);
    if (broken) {
        // A picture frame with a crack: the broken-picture mark, 40 units.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF icon(w / 2.0 - 20, 30, 40, 40);
        p.setPen(QPen(QColor(0x9E, 0x9E, 0x9E), 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(icon.adjusted(4, 6, -4, -6), 3, 3);
        p.drawLine(QPointF(icon.center().x() - 2, icon.top() + 6), QPointF(icon.center().x() + 4, icon.center().y()));
        p.drawLine(QPointF(icon.center().x() + 4, icon.center().y()),
                   QPointF(icon.center().x() - 3, icon.bottom() - 6));
    }
    return img;
}

// The placeholder of a reply's web picture that has not been asked for: the host's name and how
// to load it.
QImage clickToLoad(int width, const QString& host) {
    const int w = std::max(120, std::min(width, 240));
    QImage img = placeholderBox(w);
    QPainter p(&img);
    p.setPen(QColor(0x61, 0x61, 0x61));
    QFont f = p.font();
    f.setPixelSize(13);
    p.setFont(f);
    const QString text = pickText("点击加载图片", "Click to load picture") + QLatin1Char('\n') + host;
    p.drawText(QRectF(8, 8, w - 16, 84), Qt::AlignCenter | Qt::TextWordWrap, text);
    return img;
}

// "rel://image_cache/<name>" resolved inside the image cache folder; empty when the name leaves
// the folder, the documents folder is unknown or the file is missing.
QString imageCacheFile(const QString& address) {
    static const QString prefix = QStringLiteral("rel://image_cache/");
    const QString rest = QUrl::fromPercentEncoding(address.mid(prefix.size()).toUtf8());
    if (rest.isEmpty() || QDir::isAbsolutePath(rest)) return {};
    try {
        const QString folder = QDir::cleanPath(PathUtils::documentsPath() + QStringLiteral("/image_cache"));
        const QString path = QDir::cleanPath(folder + u'/' + rest);
        if (!SafePath::isInside(folder, path) || path == folder) return {};
        return QFileInfo(path).isFile() ? path : QString();
    } catch (const std::exception&) {
        return {};
    }
}

QImage decodeDataPicture(const QString& address) {
    const qsizetype comma = address.indexOf(u',');
    if (comma < 0 || !address.left(comma).contains(QStringLiteral(";base64"))) return {};
    const auto decoded = QByteArray::fromBase64Encoding(address.mid(comma + 1).toLatin1());
    if (!decoded) return {};
    return PictureBytes::decode(*decoded);
}

// What a character of appended text reads as once in the document: itself, or nothing when the
// HTML import or the document treats it otherwise (other spaces, controls, format and separator
// marks), which the callers then leave to a rebuild.
bool keptAsWritten(QChar c) {
    if (c == u'<' || c == QChar::ObjectReplacementCharacter || c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1)
        return false;
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

// The character of the entity cmark wrote at the start of `html`, and the entity's length; nothing
// when it is none of the four cmark writes.
std::optional<std::pair<QChar, qsizetype>> entityAt(QStringView html) {
    static const std::pair<QLatin1StringView, QChar> entities[] = {{QLatin1StringView("&amp;"), u'&'},
                                                                    {QLatin1StringView("&lt;"), u'<'},
                                                                    {QLatin1StringView("&gt;"), u'>'},
                                                                    {QLatin1StringView("&quot;"), u'"'}};
    for (const auto& [name, shown] : entities)
        if (html.startsWith(name)) return std::pair{shown, name.size()};
    return std::nullopt;
}

// The text that `now` adds to `was` (the HTML of a view's open part) when it only extends the plain
// text that ends the last paragraph, in the form the document holds it: entities decoded and a run
// of white space one space, as the HTML import makes them. Nothing when anything else changed, the
// paragraph ends in markup (the new text would take another format), or a character is one the
// import or the document treats otherwise (other spaces, controls, format and separator marks).
std::optional<QString> plainTextAppended(const QString& was, const QString& now) {
    static const QString close = QStringLiteral("</p>\n");
    if (!was.endsWith(close) || !now.endsWith(close) || now.size() <= was.size()) return std::nullopt;
    const qsizetype kept = was.size() - close.size();
    if (kept == 0 || was.at(kept - 1) == u'>' || QStringView(now).left(kept) != QStringView(was).left(kept))
        return std::nullopt;
    const QStringView added = QStringView(now).mid(kept, now.size() - was.size());
    QString text;
    text.reserve(added.size());
    bool space = false;
    for (qsizetype i = 0; i < added.size(); ++i) {
        const QChar c = added[i];
        if (c == u' ' || c == u'\n') {
            space = true;
            continue;
        }
        QChar shown = c;
        if (c == u'&') {
            const auto entity = entityAt(added.mid(i));
            if (!entity) return std::nullopt;
            shown = entity->first;
            i += entity->second - 1;
        } else if (!keptAsWritten(c) || c.category() == QChar::Separator_Space) {
            return std::nullopt;
        }
        if (space) text += u' ';
        space = false;
        text += shown;
    }
    // A paragraph's text never ends in white space; one that seems to is not understood here.
    if (space) return std::nullopt;
    return text;
}

// HTML text of a code block as the document holds it: the entities cmark writes decoded, line
// ends and tabs kept; nothing when a character is one the document treats otherwise.
std::optional<QString> codeText(QStringView html) {
    QString text;
    text.reserve(html.size());
    for (qsizetype i = 0; i < html.size(); ++i) {
        const QChar c = html[i];
        if (c == u'&') {
            const auto entity = entityAt(html.mid(i));
            if (!entity) return std::nullopt;
            text += entity->first;
            i += entity->second - 1;
        } else if (c == u'\n' || c == u'\t' || keptAsWritten(c)) {
            text += c;
        } else {
            return std::nullopt;
        }
    }
    return text;
}

// What `now` adds to `was` (the HTML of a view's open part) when it only lengthens the code block
// that ends it: the text added, and the block's last line before (as the document holds both). A
// code block is a block per line in the document, so the new text goes in at the end of that line.
// Nothing when anything else changed.
struct CodeAppend {
    QString added;
    QString lastLine;
};
std::optional<CodeAppend> codeTextAppended(const QString& was, const QString& now) {
    static const QString close = QStringLiteral("\n</code></pre>\n");
    if (!was.endsWith(close) || !now.endsWith(close) || now.size() <= was.size()) return std::nullopt;
    const qsizetype kept = was.size() - close.size();
    // The block's opening (`<pre lang="…"><code>`) and every code line before stay as they were.
    const qsizetype opening = was.lastIndexOf(QStringLiteral("<pre"));
    const qsizetype codeTag = opening < 0 ? -1 : was.indexOf(QStringLiteral("<code>"), opening);
    if (codeTag < 0 || was.indexOf(u'<', opening + 1) != codeTag ||
        was.indexOf(QStringLiteral("</code>"), codeTag) != kept + 1 ||
        QStringView(now).left(kept) != QStringView(was).left(kept))
        return std::nullopt;
    const qsizetype codeStart = codeTag + 6;
    const qsizetype lineStart = std::max(codeStart, was.lastIndexOf(u'\n', kept - 1) + 1);
    std::optional<QString> added = codeText(QStringView(now).mid(kept, now.size() - was.size()));
    std::optional<QString> lastLine = codeText(QStringView(was).mid(lineStart, kept - lineStart));
    if (!added || !lastLine) return std::nullopt;
    return CodeAppend{*std::move(added), *std::move(lastLine)};
}

// The bars of a view that never shows them. The scroll area asks both for their size on every
// resize, and a reply growing by a line resizes its view on most renders; the style's answer was
// dearer than the rest of the resize and is never used, as the bars never show.
class HiddenScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;
    [[nodiscard]] QSize sizeHint() const override { return {}; }
};

// An empty document per style sheet, its sheet parsed once: every view's document is a copy of
// one, which takes the parsed sheet along (each setDefaultStyleSheet parses the text anew, a
// noticeable part of building a bubble). The documents live as long as the application.
QTextDocument* styledDocument(const QString& sheet) {
    static QHash<QString, QPointer<QTextDocument>> documents;
    // A few styles are in use at a time; a person trying font sizes would leave one per size.
    if (documents.size() >= 32 && !documents.contains(sheet)) {
        for (const QPointer<QTextDocument>& old : std::as_const(documents)) delete old;
        documents.clear();
    }
    QPointer<QTextDocument>& doc = documents[sheet];
    if (!doc) {
        doc = new QTextDocument(QCoreApplication::instance());
        doc->setDefaultStyleSheet(sheet);
    }
    return doc;
}

// The blocks from `block` on keep the glyphs their layout shaped until they are laid out again: a
// layout otherwise drops them when it ends and every paint that draws a line of the block shapes
// the whole block anew (a streamed reply repaints its growing paragraph on every hand-over, and the lines
// under the list's fading edges on every scroll).
void keepShapedGlyphs(QTextBlock block) {
    for (; block.isValid(); block = block.next())
        if (QTextLayout* layout = block.layout(); !layout->cacheEnabled()) layout->setCacheEnabled(true);
}

// What every document a view shows is set up with: the margin the bubble's layout counts on (a
// copy of a shared document does not carry it over) and no undo history for text set by program.
void setUpDocument(QTextDocument* doc) {
    doc->setDocumentMargin(2);
    doc->setUndoRedoEnabled(false);
}

}  // namespace

MarkdownView::MarkdownView(QWidget* parent) : QTextBrowser(parent) {
    setObjectName(QStringLiteral("markdownView"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBar(new HiddenScrollBar(Qt::Horizontal, this));
    setVerticalScrollBar(new HiddenScrollBar(Qt::Vertical, this));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setContextMenuPolicy(Qt::NoContextMenu);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // The text is drawn from the top left and changes only through the document, which repaints
    // what changed: a view that grows paints only what it uncovers.
    setAttribute(Qt::WA_StaticContents);
    viewport()->setAttribute(Qt::WA_StaticContents);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
    setUpDocument(document());
    // The text is laid out at the widest the bubble allows and the view shrinks to the widest
    // line; the width of the view never lays the document out again.
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setLineWrapColumnOrWidth(m_maxWidth);
    m_frame.setSingleShot(true);
    m_frame.setInterval(kRenderFrameMs);
    connect(&m_frame, &QTimer::timeout, this, &MarkdownView::render);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (url.toString() == QLatin1String(kMoreLink)) {
            showMore();
            return;
        }
        launchUrl(url);
    });
}

void MarkdownView::setMarkdown(const QString& text) {
    if (text == m_text && m_renders > 0) {
        const bool widened = std::exchange(m_widening, false);
        if (m_cuts > 0 && !m_dirty) {
            // The end of a stream: a paragraph cut while it streamed is one block again.
            m_openStart = -1;
            m_dirty = true;
            render();
        } else if (widened && !m_dirty) {
            relayout();
        }
        return;
    }
    m_widening = false;
    m_text = text;
    m_plainUpTo = 0;
    m_dirty = true;
    scheduleRender();
}

void MarkdownView::appendMarkdown(const QString& piece) {
    if (piece.isEmpty()) return;
    m_text.append(piece);
    m_widening = true;
    m_dirty = true;
    scheduleRender();
}

bool MarkdownView::event(QEvent* e) {
    // The view draws no frame and no scroll bars: its own paint (beneath the text's, which the
    // viewport draws) would only begin a painter for nothing, on every repaint of a growing reply.
    if (e->type() == QEvent::Paint && frameShape() == QFrame::NoFrame) return true;
    return QTextBrowser::event(e);
}

void MarkdownView::paintEvent(QPaintEvent* e) {
    // The text draws every line that meets the bounding box of what it is asked to paint: a repaint
    // of strips far apart (the lines under the list's top and bottom fades after a scroll, the line
    // a render changed) draws each run of touching strips alone, not every line between them.
    const QRegion& region = e->region();
    if (region.rectCount() <= 1) {
        QTextBrowser::paintEvent(e);
        return;
    }
    QRect run;
    const auto paintRun = [this, &run] {
        QPaintEvent part(run);
        QTextBrowser::paintEvent(&part);
    };
    for (const QRect& r : region) {
        if (run.isValid() && r.top() > run.bottom() + 1) {
            paintRun();
            run = QRect();
        }
        run |= r;
    }
    paintRun();
}

void MarkdownView::setStyleInputs(const MarkdownStyle& style) {
    if (style == m_style && !m_styleDirty) return;
    m_style = style;
    m_styleDirty = true;
    m_dirty = true;
    scheduleRender();
}

void MarkdownView::setSelectable(bool selectable) {
    setTextInteractionFlags(selectable ? Qt::TextBrowserInteraction : Qt::LinksAccessibleByMouse);
    setContextMenuPolicy(selectable ? Qt::DefaultContextMenu : Qt::NoContextMenu);
}

void MarkdownView::setMaxTextWidth(int width) {
    width = std::max(40, width);
    if (width == m_maxWidth) return;
    m_maxWidth = width;
    // The text wraps at the new width at once: the view takes the size of the wrapped text now.
    setLineWrapColumnOrWidth(width);
    if (m_cuts > 0) {
        // A paragraph cut where its lines started at the old width is made whole at the new one.
        m_openStart = -1;
        m_dirty = true;
        render();
        return;
    }
    relayout();
    // Pictures are fitted to the width: a text that shows some is rendered again; any other text
    // only wraps anew, which the layout above did.
    static const QString picture = QStringLiteral("<img");
    if (m_renders > 0 && (m_html.contains(picture) || m_settledHtml.contains(picture) || m_openHtml.contains(picture))) {
        m_dirty = true;
        scheduleRender();
    }
}

void MarkdownView::scheduleRender() {
    // The first render and any render a frame after the last one happen at once; changes that
    // come faster are gathered into one render at the next frame.
    if (m_renders == 0 || !m_sinceRender.isValid() || m_sinceRender.elapsed() >= kRenderFrameMs) {
        m_frame.stop();
        render();
    } else if (!m_frame.isActive()) {
        m_frame.start(int(kRenderFrameMs - m_sinceRender.elapsed()));
    }
}

void MarkdownView::flush() {
    if (m_dirty) {
        m_frame.stop();
        render();
    }
}

void MarkdownView::render() {
    if (!m_dirty && m_renders > 0) return;
    const phase_tally::Step step(phase_tally::Phase::Markdown);
    m_dirty = false;
    if (m_styleDirty) {
        // A fresh document of the shared one for this style: its style sheet comes parsed.
        QTextDocument* doc = styledDocument(MarkdownRenderer::styleSheet(m_style))->clone(this);
        setUpDocument(doc);
        setDocument(doc);
        QFont f = font();
        f.setPixelSize(int(std::lround(MarkdownRenderer::effectiveFontSize(m_style))));
        const QString family = MarkdownRenderer::fontFamily(m_style.normalTextFont);
        if (!family.isEmpty()) f.setFamily(family);
        document()->setDefaultFont(f);
        m_styleDirty = false;
        m_openStart = -1;
        m_cuts = 0;
    }
    // Of a very long message only the part shown is prepared (one character more tells where the
    // cut may fall).
    qsizetype bodyLength = 0;
    const bool marked = MarkdownRenderer::needsPreparing(m_text, m_plainUpTo);
    m_plainUpTo = marked ? 0 : m_text.size();
    const QString body = MarkdownRenderer::prepareBodyStart(m_text, m_shownChars + 1, &bodyLength, marked);
    if (bodyLength > m_shownChars) {
        // A very long message shows a part at a time: laying out megabytes of rich text would
        // hold the chat for many seconds. The cut falls at a line end where one is near.
        qsizetype cut = body.lastIndexOf(u'\n', m_shownChars);
        if (cut < m_shownChars / 2) cut = m_shownChars;
        if (body.at(cut - 1).isHighSurrogate()) --cut;
        m_html = MarkdownRenderer::toHtml(body.left(cut)) +
                 QStringLiteral("<p><a href=\"%1\">%2</a></p>")
                     .arg(QLatin1String(kMoreLink),
                          pickText("显示更多（还有 %1 字）", "Show more (%1 more characters)").arg(bodyLength - cut));
        m_openStart = -1;
        m_cuts = 0;
        setHtml(m_html);
        keepShapedGlyphs(document()->begin());
    } else if (!renderOpenPart(body)) {
        renderWhole(body);
        keepShapedGlyphs(document()->begin());
    }
    cutLongOpenParagraph();
    m_renderedBody = m_openStart >= 0 ? body : QString();
    ++m_renders;
    relayout();
    m_sinceRender.restart();
}

qsizetype MarkdownView::settledLength(const QString& body) {
    // A streamed reply only grows: the scan reads on from where it stopped. Any other change
    // (an edit, a status block closing) is read anew.
    if (m_scannedBody.isNull() || !body.startsWith(m_scannedBody)) m_scan = MarkdownSettleScan();
    m_scannedBody = body;
    return m_scan.advance(body);
}

void MarkdownView::renderWhole(const QString& body) {
    m_openStart = -1;
    m_cuts = 0;
    m_settledBody.clear();
    m_settledHtml.clear();
    m_openHtml.clear();
    // The document is split where the settled part ends, also when nothing settled yet (the open part
    // is the whole text): a reply that is one long paragraph or code block is then rendered again
    // only where it changed, not set whole on every render.
    const qsizetype settled = settledLength(body);
    bool deep = false;
    const QString settledHtml = settled > 0 ? MarkdownRenderer::toHtml(body.left(settled), &deep) : QString();
    const QString openHtml = deep ? QString() : MarkdownRenderer::toHtml(body.mid(settled), &deep);
    // Text nested too deep shows plain as a whole.
    if (deep) {
        m_html = MarkdownRenderer::toHtml(body);
        setHtml(m_html);
        return;
    }
    if (settled > 0) {
        setHtml(settledHtml.trimmed());
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        m_openStart = cursor.position();
        appendBlocks(cursor, openHtml);
    } else {
        setHtml(openHtml);
        m_openStart = 0;
    }
    m_settledBody = body.left(settled);
    m_settledHtml = settledHtml;
    m_openHtml = openHtml;
    m_html.clear();
}

void MarkdownView::cutLongOpenParagraph() {
    QTextBlock last = document()->lastBlock();
    if (m_openStart < 0 || last.position() < m_openStart || !document()->rootFrame()) return;
    (void)document()->size();  // lays the document out
    QTextLayout* layout = last.layout();
    if (layout->lineCount() < kCutAtLines || !cuttable(last)) return;
    // Cut where a line starts: the lines before keep where they break, and so do those after, as
    // each line takes what fits from where it starts. The margin between the two parts goes.
    const int at = last.position() + layout->lineAt(layout->lineCount() - kLinesKeptOpen).textStart();
    QTextBlockFormat before = last.blockFormat();
    QTextBlockFormat after = before;
    before.setBottomMargin(0);
    after.setTopMargin(0);
    QSignalBlocker quiet(document()->documentLayout());
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(last.position());
    cursor.setBlockFormat(before);
    cursor.setPosition(at);
    cursor.insertBlock(after, last.charFormat());
    keepShapedGlyphs(document()->findBlock(last.position()));
    cursor.endEditBlock();
    ++m_cuts;
}

struct MarkdownView::DrawnLine {
    QRectF rect;  // in the document
    QString text;
    QTextBlockFormat block;
    std::vector<std::pair<int, QTextCharFormat>> runs;  // the formats along the line, with their lengths
    bool operator==(const DrawnLine&) const = default;
};

std::vector<MarkdownView::DrawnLine> MarkdownView::drawnLinesFrom(int position) const {
    std::vector<DrawnLine> lines;
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    const QTextFrame* root = document()->rootFrame();
    for (QTextBlock block = document()->findBlock(position); block.isValid(); block = block.next()) {
        if (QTextCursor(block).currentFrame() != root) return {};
        const QTextLayout* text = block.layout();
        if (text->lineCount() == 0 && !block.text().isEmpty()) return {};  // not laid out yet
        // Line rectangles are kept relative to the block's layout.
        const QRectF placed = layout->blockBoundingRect(block);
        const QPointF offset = placed.topLeft() - text->boundingRect().topLeft();
        const QString blockText = block.text();
        for (int i = 0; i < text->lineCount(); ++i) {
            const QTextLine line = text->lineAt(i);
            DrawnLine drawn{line.rect().translated(offset), blockText.mid(line.textStart(), line.textLength()),
                            block.blockFormat(), {}};
            const int from = block.position() + line.textStart();
            const int to = from + line.textLength();
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const int start = std::max(from, fragment.position());
                const int end = std::min(to, fragment.position() + fragment.length());
                if (start < end) drawn.runs.emplace_back(end - start, fragment.charFormat());
            }
            lines.push_back(std::move(drawn));
        }
    }
    return lines;
}

bool MarkdownView::renderOpenPart(const QString& body) {
    if (m_openStart < 0 || !body.startsWith(m_settledBody)) return false;
    const qsizetype settled = settledLength(body);
    if (settled < m_settledBody.size()) return false;
    bool deep = false;
    const qsizetype was = m_settledBody.size();
    const QString grown = settled > was ? MarkdownRenderer::toHtml(body.mid(was, settled - was), &deep) : QString();
    if (deep) return false;
    // A paragraph of plain words (what most pieces of a reply extend) needs no parse, nor do plain
    // words that only lengthen the paragraph the open part ends with.
    const QStringView open = QStringView(body).mid(settled);
    std::optional<QString> plain;
    if (settled == was && m_renderedBody.size() > settled && body.size() > m_renderedBody.size() &&
        body.startsWith(m_renderedBody))
        plain = MarkdownRenderer::paragraphAppended(m_openHtml, QStringView(m_renderedBody).mid(settled),
                                                    QStringView(body).mid(m_renderedBody.size()));
    if (!plain) plain = MarkdownRenderer::plainParagraphHtml(open);
    const QString openHtml = plain ? *std::move(plain) : MarkdownRenderer::toHtml(open.toString(), &deep);
    if (deep) return false;
    if (settled == was && openHtml == m_openHtml) return true;  // nothing shows otherwise
    // Most pieces of a streamed reply only lengthen the paragraph it is writing: their text goes
    // into that paragraph as it is, without building the open blocks again from their HTML. A
    // paragraph that closes stands in the document already, as the open part's one block: its last
    // words go into it the same way, and only what opens after it is built from HTML.
    const bool closes = settled > was;
    std::optional<QString> appended;
    if (!closes)
        appended = plainTextAppended(m_openHtml, openHtml);
    else if (grown == m_openHtml)
        appended = QString();
    else
        appended = plainTextAppended(m_openHtml, grown);
    // The line end after the HTML's last paragraph comes in as one space at the end of the last
    // block; the paragraph's text goes on before it.
    const QTextBlock last = document()->lastBlock();
    const int appendAt = last.position() + last.length() - 2;
    if (appended && (last.position() < m_openStart || last.length() < 3 || !last.text().endsWith(u' ') ||
                     (closes && (document()->findBlock(m_openStart).next() != last ||
                                 !m_openHtml.startsWith(QStringLiteral("<p>"))))))
        appended.reset();
    // A code block that grows gets its lines the same way: it is a block per line in the document,
    // ended by one that holds the line end after the block as a space, so the new text goes in at
    // the end of its last line.
    std::optional<CodeAppend> code = !closes && !appended ? codeTextAppended(m_openHtml, openHtml) : std::nullopt;
    const QTextBlock lastLine = last.previous();
    if (code && (last.text() != QStringLiteral(" ") || !lastLine.isValid() || lastLine.position() < m_openStart ||
                 lastLine.text() != code->lastLine))
        code.reset();
    // An open part that is the whole text, built again, is the whole text rendered anew.
    if (!appended && !code && m_openStart == 0) return false;
    // Only the open part's blocks change (or only its last, when text is appended); the settled
    // blocks keep their layout. The document would repaint the whole open part: only the lines that
    // look otherwise now, and what lies below them, are painted again (a growing paragraph changes
    // its last line or two).
    const int from = appended ? last.position() : code ? lastLine.position() : m_openStart;
    const std::vector<DrawnLine> before = drawnLinesFrom(from);
    const qreal heightBefore = document()->size().height();
    QSignalBlocker quiet(document()->documentLayout());
    QTextCursor cursor(document());
    // What settled now ends where the cursor stands; the open part begins there.
    const auto settleAtCursor = [&] {
        m_openStart = cursor.position();
        m_settledBody = body.left(settled);
        m_settledHtml += grown;
    };
    if (code) {
        cursor.beginEditBlock();
        cursor.setPosition(lastLine.position() + lastLine.length() - 1);
        const int lineNumber = lastLine.blockNumber();
        // Each line end opens a block in the format of the line before; lines after the first have
        // no margin above, as the HTML import gives them.
        QTextBlockFormat later = lastLine.blockFormat();
        later.setTopMargin(0);
        cursor.insertText(code->added, cursor.charFormat());
        for (QTextBlock line = document()->findBlockByNumber(lineNumber + 1); line.isValid() && line != document()->lastBlock();
             line = line.next())
            QTextCursor(line).setBlockFormat(later);
        keepShapedGlyphs(document()->findBlock(from));
        cursor.endEditBlock();
    } else if (appended) {
        // Inside an edit block the cursor does not lay its line out to find where it stands, neither
        // when it is placed nor after the text.
        cursor.beginEditBlock();
        cursor.setPosition(appendAt);
        // The format of the paragraph's own text, which its last characters carry.
        if (!appended->isEmpty()) cursor.insertText(*appended, cursor.charFormat());
        if (closes) {
            // Settled, the paragraph ends as settled blocks are built: without the line end.
            cursor.deleteChar();
            settleAtCursor();
            appendBlocks(cursor, openHtml);
            keepShapedGlyphs(document()->findBlock(from));
        }
        cursor.endEditBlock();
    } else {
        cursor.beginEditBlock();
        cursor.setPosition(m_openStart);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m_cuts = 0;
        if (closes) {
            appendBlocks(cursor, grown.trimmed());
            settleAtCursor();
        }
        appendBlocks(cursor, openHtml);
        // The new blocks are laid out when the edit ends: they keep what that shapes.
        keepShapedGlyphs(document()->findBlock(from));
        cursor.endEditBlock();
    }
    m_openHtml = openHtml;
    quiet.unblock();
    const qreal heightAfter = document()->size().height();  // lays the document out
    const std::vector<DrawnLine> after = drawnLinesFrom(from);
    // Without the lines to compare: all that follows the settled blocks, as the document would.
    qreal changedFrom = document()->documentLayout()->blockBoundingRect(document()->findBlock(from)).top();
    if (!before.empty() && !after.empty()) {
        size_t same = 0;
        while (same < before.size() && same < after.size() && before[same] == after[same]) ++same;
        if (same == before.size() && same == after.size()) return true;  // nothing looks otherwise
        changedFrom = same < after.size() ? after[same].rect.top() : after.back().rect.bottom();
        if (same < before.size()) changedFrom = std::min(changedFrom, before[same].rect.top());
    }
    const qreal bottom = std::max(heightBefore, heightAfter);
    viewport()->update(QRect(0, int(std::floor(changedFrom)), viewport()->width(),
                             int(std::ceil(bottom - std::floor(changedFrom))) + 1));
    return true;
}

void MarkdownView::appendBlocks(QTextCursor& cursor, const QString& html) {
    if (html.isEmpty()) return;
    // The first block of inserted rich text merges into the block at the cursor and takes its
    // format; an invisible first paragraph takes that place and goes again.
    static const QChar marker(0x200B);
    const int at = cursor.position();
    cursor.insertHtml(QStringLiteral("<p>") + marker + QStringLiteral("</p>") + html);
    if (document()->characterAt(at) == marker) {
        QTextCursor place(document());
        place.setPosition(at);
        place.deleteChar();
    }
}

void MarkdownView::relayout() {
    QTextDocument* doc = document();
    const int ideal = int(std::ceil(doc->idealWidth())) + 1;
    int width = std::min(ideal, m_maxWidth);
    if (m_widening) width = std::min(std::max(width, m_size.width()), m_maxWidth);
    const QSize size(width, int(std::ceil(doc->size().height())));
    if (size != m_size) {
        m_size = size;
        // Shown in a layout (a bubble's text), the view takes its size when the layout places it
        // with what lies around it: a list moves its rows first and lets their layouts size them
        // after, so what a render changes is painted once, where it ends up. A view on its own, or
        // not shown, takes its size now.
        const QLayout* holder = parentWidget() ? parentWidget()->layout() : nullptr;
        if (!isVisible() || !holder || holder->indexOf(this) < 0) resize(size);
        updateGeometry();
    }
    // The view is as tall as its text and no wider than its widest line, yet the document keeps the
    // bubble's full width: a cursor made visible by a render may scroll the text sideways by the
    // difference. Nothing here ever scrolls, so the text stays at the top left.
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
}

QSize MarkdownView::sizeHint() const { return m_size; }

QImage MarkdownView::fitted(const QImage& img) const {
    const int max = std::max(40, m_maxWidth - 8);
    return img.width() > max ? img.scaledToWidth(max, Qt::SmoothTransformation) : img;
}

QVariant MarkdownView::loadResource(int type, const QUrl& name) {
    if (type != QTextDocument::ImageResource) return QTextBrowser::loadResource(type, name);
    const QString address = name.toString();
    if (address.startsWith(QStringLiteral("rel://image_cache/"))) {
        const QString path = imageCacheFile(address);
        QFile file(path);
        const QImage img = !path.isEmpty() && file.open(QIODevice::ReadOnly) ? PictureBytes::decode(file.readAll()) : QImage();
        return img.isNull() ? placeholder(m_maxWidth, true) : fitted(img);
    }
    if (address.startsWith(QStringLiteral("data:image/"), Qt::CaseInsensitive)) {
        const QImage img = decodeDataPicture(address);
        return img.isNull() ? placeholder(m_maxWidth, true) : fitted(img);
    }
    if (MarkdownRenderer::isAllowedPicture(address)) {  // http(s)
        if (auto it = webPictures().constFind(address); it != webPictures().constEnd()) return fitted(*it);
        if (failedPictures().contains(address)) return placeholder(m_maxWidth, true);
        if (m_style.webPicturesOnClick && !clickedPictures().contains(address))
            return clickToLoad(m_maxWidth, name.host());
        fetch(name);
        return placeholder(m_maxWidth, false);
    }
    return placeholder(m_maxWidth, true);
}

void MarkdownView::fetch(const QUrl& url) {
    // Through the guarded fetcher: a reply's picture may not reach this machine or the local
    // network; a person's own message may name what it likes.
    OutsideFetcher::Request request;
    request.url = url;
    request.maxBytes = OutsideFetcher::kImageCap;
    request.allowLocal = !m_style.webPicturesOnClick;
    auto run = [](QPointer<MarkdownView> self, OutsideFetcher::Request request) -> QCoro::Task<void> {
        const QString key = request.url.toString();
        const QString host = request.url.host();
        QImage img;
        try {
            const OutsideFetcher::Response answer = co_await OutsideFetcher().fetch(std::move(request));
            // Decoded on a worker: a large or hostile picture never holds the chat.
            if (answer.ok()) img = co_await PictureBytes::decodeOffThread(answer.body);
        } catch (const OutsideFetchError& e) {
            logLine(QStringLiteral("消息图片加载失败: %1: %2").arg(host, QString::fromUtf8(e.what())));
        }
        if (img.isNull())
            failedPictures().insert(key);
        else
            webPictures().insert(key, img);
        if (self) {
            self->document()->addResource(QTextDocument::ImageResource, QUrl(key), QVariant());
            // The picture may sit in the settled part: the whole text is rendered again.
            self->m_openStart = -1;
            self->m_dirty = true;
            self->render();
        }
    };
    fireAndForget(run(QPointer<MarkdownView>(this), std::move(request)));
}

bool MarkdownView::launchUrl(const QUrl& url) {
    if (!MarkdownRenderer::isAllowedLink(url)) return false;
    UrlLauncher* launcher = plugin<UrlLauncher>();
    if (!launcher || !launcher->canLaunch(url)) return false;
    auto task = launcher->launch(url);
    fireAndForget(std::move(task));
    return true;
}

void MarkdownView::mousePressEvent(QMouseEvent* e) {
    m_pressPos = e->pos();
    QTextBrowser::mousePressEvent(e);
}

void MarkdownView::showMore() {
    m_shownChars += kShownChunk;
    m_dirty = true;
    render();
}

QString MarkdownView::pictureAt(const QPoint& pos) const {
    const QPointF at = QPointF(pos) + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int hit = document()->documentLayout()->hitTest(at, Qt::ExactHit);
    if (hit < 0) return {};
    const QTextBlock block = document()->findBlock(hit);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.contains(hit) && fragment.charFormat().isImageFormat())
            return fragment.charFormat().toImageFormat().name();
    }
    return {};
}

void MarkdownView::mouseReleaseEvent(QMouseEvent* e) {
    // A reply's web picture waiting for a click loads now, wherever it shows.
    if (e->button() == Qt::LeftButton && m_style.webPicturesOnClick) {
        const QString address = pictureAt(e->pos());
        if (MarkdownRenderer::isAllowedPicture(address) &&
            address.startsWith(QStringLiteral("http"), Qt::CaseInsensitive) && !clickedPictures().contains(address) &&
            !webPictures().contains(address)) {
            clickedPictures().insert(address);
            document()->addResource(QTextDocument::ImageResource, QUrl(address), QVariant());
            m_openStart = -1;
            m_dirty = true;
            render();
            QTextBrowser::mouseReleaseEvent(e);
            return;
        }
    }
    const bool onLink = !anchorAt(e->pos()).isEmpty();
    const bool hasSelection = textCursor().hasSelection();
    QTextBrowser::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && !onLink && !hasSelection &&
        (e->pos() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        Q_EMIT tapped();
}

}  // namespace vorel

