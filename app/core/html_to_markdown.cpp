/*
 * Converts an HTML page to Markdown in a chain of passes. The source is first relieved of excess
 * nesting and parsed by gumbo; the parse tree is then copied into a smaller `Dom` of our own. On
 * that tree `collapseWhitespace` edits the text, `measure` records the white space at the edges of
 * each node, and `Converter` builds the output from the leaves upwards. The order is fixed:
 * `measure` must see the collapsed text, and `Converter` relies on what `measure` stored. The
 * later passes recurse, which is why `copyTree` limits the depth.
 */
#include "core/html_to_markdown.h"

#include <gumbo.h>

#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <new>
#include <vector>

namespace vorel {

namespace {

// Elements nested deeper than this hang from the element at this depth: the text and its order
// stay, the conversion's recursion stays bounded whatever the page does.
constexpr int kMaxDepth = 256;
// Nesting the parser is handed at most (see limitNesting).
constexpr int kMaxSourceNesting = 1000;

// Upper case, to match `Node::name` of HTML elements. Membership decides whether an element is set
// off by blank lines, whether white space is trimmed at its edges, and what a blank one leaves
// behind.
const QStringList& blockElements() {
    static const QStringList names{
        "ADDRESS", "ARTICLE", "ASIDE", "AUDIO",    "BLOCKQUOTE", "BODY",     "CANVAS", "CENTER", "DD",       "DIR",
        "DIV",     "DL",      "DT",    "FIELDSET", "FIGCAPTION", "FIGURE",   "FOOTER", "FORM",   "FRAMESET", "H1",
        "H2",      "H3",      "H4",    "H5",       "H6",         "HEADER",   "HGROUP", "HR",     "HTML",     "ISINDEX",
        "LI",      "MAIN",    "MENU",  "NAV",      "NOFRAMES",   "NOSCRIPT", "OL",     "OUTPUT", "P",        "PRE",
        "SECTION", "TABLE",   "TBODY", "TD",       "TFOOT",      "TH",       "THEAD",  "TR",     "UL"};
    return names;
}

// Elements that cannot hold content, so having no text does not make them blank; they also keep
// the elements around them from counting as blank.
const QStringList& voidElements() {
    static const QStringList names{"AREA",  "BASE",   "BR",   "COL",  "COMMAND", "EMBED",  "HR",    "IMG",
                                   "INPUT", "KEYGEN", "LINK", "META", "PARAM",   "SOURCE", "TRACK", "WBR"};
    return names;
}

// Elements that go through their own rule even without text. One of them also keeps its ancestors
// from being dropped as blank.
const QStringList& meaningfulWhenBlank() {
    static const QStringList names{"A",  "TABLE",  "THEAD",  "TBODY", "TFOOT", "TH",
                                   "TD", "IFRAME", "SCRIPT", "AUDIO", "VIDEO"};
    return names;
}

// White space as JavaScript's \s and String.trim() know it.
bool isJsSpace(QChar c) {
    switch (c.unicode()) {
    case 0x09:
    case 0x0a:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x20:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
    case 0xfeff:
        return true;
    default:
        return c.unicode() >= 0x2000 && c.unicode() <= 0x200a;
    }
}

// The same set as a regular-expression class.
const QString kJsSpaceClass = QStringLiteral(
    "[\\t\\n\\x{0b}\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}"
    "\\x{feff}]");

// Narrower than `isJsSpace`: a no-break space is not included. `flankingWhitespace` depends on
// that difference to drop ordinary spaces and keep the others.
bool isAsciiSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Not the same as `QString::trimmed()`, whose set of characters differs; U+FEFF, for example, is
// trimmed here and left there.
QString jsTrim(const QString& s) {
    qsizetype from = 0;
    qsizetype to = s.size();
    while (from < to && isJsSpace(s[from])) ++from;
    while (to > from && isJsSpace(s[to - 1])) --to;
    return s.mid(from, to - from);
}

// One element, text or comment of the copied tree. The links are plain pointers that own nothing;
// `Dom` owns the nodes. `data` is filled for text and CDATA, `name` and `attributes` for elements.
struct Node {
    enum class Kind { element, text, cdata, comment };
    Kind kind = Kind::element;
    QString name;  // as the DOM names it: upper case for HTML elements
    QList<QPair<QString, QString>> attributes;
    QString data;
    Node* parent = nullptr;
    Node* first = nullptr;
    Node* last = nullptr;
    Node* prev = nullptr;
    Node* next = nullptr;

    // Filled after white space is collapsed: the white space (in JavaScript's sense) at each end of
    // the node's text content, and whether all of it is white space.
    QString leadSpace;
    // For a node that is all white space this equals `leadSpace`: both hold the whole text, so a
    // reader must look at `allSpace` before using the two together.
    QString trailSpace;
    // True also for an element without any text, since there is nothing to contradict it.
    bool allSpace = true;
    bool hasVoid = false;        // a void element below it
    bool hasMeaningful = false;  // an element that counts even when blank below it
    // Set by `Converter::process` on the way down, before the node's children are processed; text
    // under it is then written without escapes.
    bool isCode = false;

    [[nodiscard]] bool isElement() const { return kind == Kind::element; }
    [[nodiscard]] bool isTextLike() const { return kind == Kind::text || kind == Kind::cdata; }
    // Compares with the upper-case HTML name, so an SVG `a`, which keeps its lower case, does not
    // match. Tests through `lowerName()` accept elements of either kind.
    [[nodiscard]] bool is(const char* upper) const { return isElement() && name == QLatin1String(upper); }
    [[nodiscard]] QString lowerName() const { return name.toLower(); }
    [[nodiscard]] bool isBlock() const { return isElement() && blockElements().contains(name); }
    [[nodiscard]] bool isVoid() const { return isElement() && voidElements().contains(name); }
    // Tells an absent attribute from an empty one; `attributeText` gives an empty string for both.
    [[nodiscard]] std::optional<QString> attribute(const char* key) const {
        for (const auto& [k, v] : attributes)
            if (k == QLatin1String(key)) return v;
        return std::nullopt;
    }
    [[nodiscard]] QString attributeText(const char* key) const { return attribute(key).value_or(QString()); }
    [[nodiscard]] Node* firstElementChild() const {
        for (Node* n = first; n; n = n->next)
            if (n->isElement()) return n;
        return nullptr;
    }
    [[nodiscard]] Node* lastElementChild() const {
        for (Node* n = last; n; n = n->prev)
            if (n->isElement()) return n;
        return nullptr;
    }
    // textContent, read only where a rule needs the whole text (code blocks).
    void appendText(QString& out) const {
        if (isTextLike()) {
            out += data;
            return;
        }
        // Recursion goes one level down per element, within the depth `copyTree` allows.
        for (Node* n = first; n; n = n->next) n->appendText(out);
    }
    [[nodiscard]] QString textContent() const {
        QString out;
        appendText(out);
        return out;
    }
};

// Owner of the nodes. They live until the `Dom` goes, also those that `remove` has taken out of
// the tree, so a pointer to a removed node still points at a live object.
class Dom {
public:
    Node* make(Node::Kind kind) {
        m_nodes.emplace_back();
        m_nodes.back().kind = kind;
        return &m_nodes.back();
    }
    // Expects a child that is linked nowhere yet: its old neighbours would not be updated.
    static void append(Node* parent, Node* child) {
        child->parent = parent;
        child->prev = parent->last;
        child->next = nullptr;
        if (parent->last)
            parent->last->next = child;
        else
            parent->first = child;
        parent->last = child;
    }
    // Detaches `node`; answers what comes after it (its next sibling, else its parent).
    static Node* remove(Node* node) {
        // Worked out before the links are cleared. The node must have a parent, so the root cannot
        // be removed; the caller goes on with the returned node without losing its place in the
        // walk.
        Node* after = node->next ? node->next : node->parent;
        Node* parent = node->parent;
        if (node->prev)
            node->prev->next = node->next;
        else
            parent->first = node->next;
        if (node->next)
            node->next->prev = node->prev;
        else
            parent->last = node->prev;
        node->parent = node->prev = node->next = nullptr;
        return after;
    }

private:
    // A deque, because adding at its end leaves the existing nodes where they are; in a vector,
    // growth would invalidate the links between them.
    std::deque<Node> m_nodes;
};

// Tags that open an element which holds others until it is closed: every start tag except those of
// void elements, of elements whose end tag may be left out (the parser closes them by itself) and
// self-closed ones.
bool nests(QByteArrayView name) {
    // Counting these would mistake length for depth: a list of 2000 `li` items without end tags
    // would pass a limit of 1000 although the parser nests none of them in another.
    static const QList<QByteArray> flat{
        "area",   "base",     "br",    "col", "embed",  "hr",      "img",   "input", "link",     "meta",
        "param",  "source",   "track", "wbr", "keygen", "command", "p",     "li",    "dt",       "dd",
        "option", "optgroup", "tr",    "td",  "th",     "thead",   "tbody", "tfoot", "colgroup", "caption",
        "rb",     "rt",       "rp",    "rtc", "html",   "head",    "body",  "frame", "basefont", "bgsound"};
    for (const QByteArray& f : flat)
        if (name.compare(f, Qt::CaseInsensitive) == 0) return false;
    return true;
}

// Elements whose content the scan jumps over, so that a `<` in a script or a style sheet is not
// taken for a tag.
bool rawText(QByteArrayView name) {
    static const QList<QByteArray> raw{"script", "style",   "textarea", "title",    "xmp",
                                       "iframe", "noembed", "noframes", "noscript", "plaintext"};
    for (const QByteArray& r : raw)
        if (name.compare(r, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The cast matters: `isalnum` is undefined for negative values, which bytes of UTF-8 sequences
// have where `char` is signed.
bool isTagNameByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == '_'; }

// The page with start tags past `limit` levels of nesting (and their end tags) taken out. Building
// the tree checks the open elements at every tag, so a page nested hundreds of thousands deep would
// keep a worker busy for hours; browsers stop nesting far earlier too. A page within the limit comes
// back unchanged.
QByteArray limitNesting(const QByteArray& html, int limit) {
    const char* p = html.constData();
    const qsizetype n = html.size();
    QByteArray out;
    bool changed = false;
    int depth = 0;
    int excess = 0;  // dropped start tags still open
    // Source before this offset has been copied to `out` or dropped. Text between two dropped tags
    // is thus copied in one piece, at the next drop or at the end.
    qsizetype copied = 0;
    auto drop = [&](qsizetype from, qsizetype to) {
        // The buffer is reserved at the first drop, so a page within the limit costs no copy.
        if (!changed) out.reserve(n);
        changed = true;
        out.append(p + copied, from - copied);
        copied = to;
    };
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] != '<' || i + 1 >= n) continue;
        if (QByteArrayView(p + i, n - i).startsWith("<!--")) {
            const qsizetype end = html.indexOf("-->", i + 4);
            // An unclosed comment swallows the rest of the page, so there are no more tags to
            // count; what remains is copied as it is.
            if (end < 0) break;
            // Stops on the `>` of the comment's end; the loop's own step then moves past it.
            i = end + 2;
            continue;
        }
        const bool closing = p[i + 1] == '/';
        const qsizetype nameFrom = i + (closing ? 2 : 1);
        // A `<` without a letter after it is plain text or a declaration such as the doctype, and
        // does not change the depth.
        if (nameFrom >= n || !std::isalpha(static_cast<unsigned char>(p[nameFrom]))) continue;
        qsizetype nameTo = nameFrom;
        while (nameTo < n && isTagNameByte(p[nameTo])) ++nameTo;
        const qsizetype tagEnd = html.indexOf('>', nameTo);
        if (tagEnd < 0) break;
        const QByteArrayView name(p + nameFrom, nameTo - nameFrom);
        if (!closing && rawText(name)) {
            // Skip to the end tag of the same name: what lies between is not markup.
            const QByteArray endTag = QByteArray("</") + name.toByteArray().toLower();
            qsizetype at = tagEnd;
            for (;;) {
                at = html.indexOf("</", at);
                // The view is cut to the bytes left, so a partial end tag at the end of the page
                // is compared without reading beyond it.
                if (at < 0 || QByteArrayView(p + at, std::min<qsizetype>(endTag.size(), n - at))
                                      .compare(endTag, Qt::CaseInsensitive) == 0)
                    break;
                at += 2;
            }
            if (at < 0) break;
            i = at - 1;
            continue;
        }
        if (!nests(name)) {
            i = tagEnd;
            continue;
        }
        if (closing) {
            // End tags are paired by count, not by name: while dropped start tags are open, the
            // next end tag is taken as theirs. With a limit of 2, three nested tags b, i and u
            // lose the u start tag and the first end tag after it, and `excess` is back at 0.
            if (excess > 0) {
                --excess;
                drop(i, tagEnd + 1);
            } else if (depth > 0) {
                --depth;
            }
        } else if (p[tagEnd - 1] != '/') {
            if (depth >= limit) {
                ++excess;
                drop(i, tagEnd + 1);
            } else {
                ++depth;
            }
        }
        i = tagEnd;
    }
    // Returns the shared original, without a copy.
    if (!changed) return html;
    out.append(p + copied, n - copied);
    return out;
}

// Gumbo's memory, released at once: its own release walks the tree recursively, which a page nested
// a few hundred thousand levels deep would take past the end of any thread's stack.
class ParseArena {
public:
    ~ParseArena() {
        for (void* block : m_blocks) std::free(block);
    }
    static void* allocate(void* self, size_t size) { return static_cast<ParseArena*>(self)->take(size); }
    // Gumbo's single releases do nothing; the blocks go together in the destructor. Memory that
    // gumbo gives back while parsing is therefore held until the arena ends.
    static void release(void*, void*) {}

private:
    static constexpr size_t kChunk = 1 << 20;
    void* take(size_t size) {
        // Rounds up to a multiple of 16, so that the next piece starts aligned: 20 becomes 32, and
        // 32 stays 32.
        size = (size + 15) & ~size_t(15);
        // A request above 256 KiB gets a block of its own. The current chunk stays in use, and its
        // free rest is not thrown away for one large piece.
        if (size > kChunk / 4) return keep(std::malloc(size));
        // What is left of the old chunk stays unused; with larger requests handled above, the loss
        // is at most a quarter of a chunk.
        if (m_used + size > kChunk || !m_current) {
            m_current = static_cast<char*>(keep(std::malloc(kChunk)));
            m_used = 0;
        }
        void* out = m_current + m_used;
        m_used += size;
        return out;
    }
    // Records the block for the destructor. A failed `malloc` is turned into `std::bad_alloc`
    // here, so `take` does not hand out a null pointer.
    void* keep(void* block) {
        if (!block) throw std::bad_alloc();
        m_blocks.push_back(block);
        return block;
    }
    std::vector<void*> m_blocks;
    char* m_current = nullptr;
    size_t m_used = 0;
};

QString elementName(const GumboNode* node) {
    const GumboElement& element = node->v.element;
    QString name;
    if (element.tag != GUMBO_TAG_UNKNOWN) {
        name = QString::fromUtf8(gumbo_normalized_tagname(element.tag));
    } else {
        // A copy, because the gumbo call narrows the piece in place, from the whole tag with its
        // brackets and attributes down to the bare name.
        GumboStringPiece piece = element.original_tag;
        gumbo_tag_from_original_text(&piece);
        name = QString::fromUtf8(piece.data, qsizetype(piece.length)).toLower();
    }
    // HTML elements are named in upper case; SVG and MathML elements keep their own case.
    return element.tag_namespace == GUMBO_NAMESPACE_HTML ? name.toUpper() : name;
}

// Finds the wrapping element by its id, with a stack of its own instead of recursion, as the parse
// tree may be far deeper than `kMaxDepth`. The first match in document order wins; null when there
// is none.
const GumboNode* findRoot(const GumboNode* node) {
    std::vector<const GumboNode*> stack{node};
    while (!stack.empty()) {
        const GumboNode* current = stack.back();
        stack.pop_back();
        const GumboVector* children = nullptr;
        if (current->type == GUMBO_NODE_DOCUMENT) {
            children = &current->v.document.children;
        } else if (current->type == GUMBO_NODE_ELEMENT) {
            const GumboAttribute* id = gumbo_get_attribute(&current->v.element.attributes, "id");
            if (id && qstrcmp(id->value, "turndown-root") == 0) return current;
            children = &current->v.element.children;
        }
        if (!children) continue;
        // Pushed from last to first, so that the first child is popped first and the search keeps
        // document order.
        for (unsigned int i = children->length; i > 0; --i)
            stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
    return nullptr;
}

// The source text between an element's start and end tags.
QString rawContent(const GumboNode* node, const QByteArray& source) {
    // Gumbo's offsets count from the start of the text it parsed, so `source` must be that same
    // buffer, wrapper included. A start tag of 10 bytes at offset 100 puts the content at 110.
    const GumboElement& element = node->v.element;
    const qsizetype from = qsizetype(element.start_pos.offset + element.original_tag.length);
    // An element that was never closed has no end tag text; its content then runs to the end of
    // the source.
    const qsizetype to = element.original_end_tag.length > 0 ? qsizetype(element.end_pos.offset) : source.size();
    if (from < 0 || to > source.size() || from >= to) return {};
    return QString::fromUtf8(source.constData() + from, to - from);
}

// Copies the gumbo tree under `from` into `dom` below `root`, without recursion. `source` is the
// parsed text.
void copyTree(const GumboNode* from, Node* root, Dom& dom, const QByteArray& source) {
    // A gumbo node still to be copied, the node it goes under, and the depth it will have there.
    struct Item {
        const GumboNode* node;
        Node* parent;
        int depth;
    };
    std::vector<Item> stack;
    const GumboVector& top = from->v.element.children;
    for (unsigned int i = top.length; i > 0; --i)
        stack.push_back({static_cast<const GumboNode*>(top.data[i - 1]), root, 1});
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const GumboNode* g = item.node;
        switch (g->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
            Node* text = dom.make(g->type == GUMBO_NODE_CDATA ? Node::Kind::cdata : Node::Kind::text);
            // Makes a copy of the bytes, so the node stays valid after the arena has freed the
            // parse tree.
            text->data = QString::fromUtf8(g->v.text.text);
            Dom::append(item.parent, text);
            break;
        }
        case GUMBO_NODE_COMMENT:
            // Kept without its text. `collapseWhitespace` takes comments out later, except inside
            // preformatted elements, which it does not enter.
            Dom::append(item.parent, dom.make(Node::Kind::comment));
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            Node* element = dom.make(Node::Kind::element);
            element->name = elementName(g);
            const GumboVector& attributes = g->v.element.attributes;
            for (unsigned int i = 0; i < attributes.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(attributes.data[i]);
                element->attributes.append({QString::fromUtf8(a->name), QString::fromUtf8(a->value)});
            }
            Dom::append(item.parent, element);
            // A template's content is a fragment of its own, not children of the element.
            if (g->type == GUMBO_NODE_TEMPLATE) break;
            // With scripting on, as in a browser, <noscript> holds its source as plain text.
            if (g->v.element.tag == GUMBO_TAG_NOSCRIPT) {
                const QString raw = rawContent(g, source);
                if (!raw.isEmpty()) {
                    Node* text = dom.make(Node::Kind::text);
                    text->data = raw;
                    Dom::append(element, text);
                }
                break;
            }
            // At the depth limit the element's children become its following siblings, at the same
            // depth. They are popped before anything pushed earlier, so they land right behind it
            // and the text keeps its order.
            Node* parent = item.depth < kMaxDepth ? element : item.parent;
            const int depth = item.depth < kMaxDepth ? item.depth + 1 : item.depth;
            const GumboVector& children = g->v.element.children;
            for (unsigned int i = children.length; i > 0; --i)
                stack.push_back({static_cast<const GumboNode*>(children.data[i - 1]), parent, depth});
            break;
        }
        case GUMBO_NODE_DOCUMENT:
            break;
        }
    }
}

bool isPre(const Node* node) { return node->is("PRE"); }

// One step of a walk through the tree without recursion. `prev` tells the direction: if it is a
// child of `current`, the walk is coming back up and goes on to the sibling or the parent instead
// of entering the children again. A preformatted element is not entered at all.
Node* nextInOrder(const Node* prev, Node* current) {
    if ((prev && prev->parent == current) || isPre(current)) return current->next ? current->next : current->parent;
    if (current->first) return current->first;
    return current->next ? current->next : current->parent;
}

// One character is enough: runs were already collapsed when the text was visited.
void chopTrailingSpace(Node* text) {
    if (text->data.endsWith(u' ')) text->data.chop(1);
}

// White space as a browser lays it out: runs collapse to one space, and space at the edges of
// blocks and line breaks goes. Preformatted elements keep theirs; comments go.
void collapseWhitespace(Node* root) {
    // With an empty root the walk would step to its parent, which is null, and never meet the end
    // condition below.
    if (!root->first || isPre(root)) return;
    // ASCII white space alone; a no-break space is content here and survives.
    static const QRegularExpression runs(QStringLiteral("[ \\r\\n\\t]+"));
    // The last text on the current line, or null when a block, a line break or an inline void
    // element came after it. It decides whether a following space is redundant, and it is where a
    // trailing space is removed.
    Node* prevText = nullptr;
    // Set after an inline void element such as an image: the space between it and the next text is
    // visible and must stay, although there is no previous text.
    bool keepLeadingWs = false;
    Node* prev = nullptr;
    Node* node = nextInOrder(prev, root);
    while (node != root) {
        if (node->isTextLike()) {
            QString text = node->data;
            text.replace(runs, QStringLiteral(" "));
            // In `a ` followed by a bold ` b`, the second space goes because the first text
            // already ends with one; the result reads `a b`.
            if ((!prevText || prevText->data.endsWith(u' ')) && !keepLeadingWs && text.startsWith(u' '))
                text.remove(0, 1);
            if (text.isEmpty()) {
                // `prev` is left as it was. It still points into the tree, so the next step can
                // tell whether the walk is going up.
                node = Dom::remove(node);
                continue;
            }
            node->data = text;
            prevText = node;
        } else if (node->isElement()) {
            // An element with children is met twice, before them and after them, so a block trims
            // the space in front of its start as well as the one before its end.
            if (node->isBlock() || node->is("BR")) {
                if (prevText) chopTrailingSpace(prevText);
                prevText = nullptr;
                keepLeadingWs = false;
            } else if (node->isVoid() || isPre(node)) {
                prevText = nullptr;
                keepLeadingWs = true;
            } else if (prevText) {
                // Reached for other inline elements. Without earlier text the flag stays set, so
                // an image followed by a bold ` x` keeps its space.
                keepLeadingWs = false;
            }
        } else {
            node = Dom::remove(node);
            continue;
        }
        Node* following = nextInOrder(prev, node);
        prev = node;
        node = following;
    }
    // The end of the document counts as the end of a line, and a text that was nothing but that
    // space goes.
    if (prevText) {
        chopTrailingSpace(prevText);
        if (prevText->data.isEmpty()) Dom::remove(prevText);
    }
}

// The white-space ends of every node's text and what lies below each element.
void measure(Node* node) {
    // Children are measured before their parent, which puts its own values together from theirs; a
    // node's text is not gathered again at each level.
    if (node->isTextLike()) {
        const QString& d = node->data;
        qsizetype lead = 0;
        while (lead < d.size() && isJsSpace(d[lead])) ++lead;
        node->allSpace = lead == d.size();
        node->leadSpace = d.left(lead);
        if (node->allSpace) {
            node->trailSpace = d;
        } else {
            qsizetype from = d.size();
            while (from > 0 && isJsSpace(d[from - 1])) --from;
            node->trailSpace = d.mid(from);
        }
        return;
    }
    node->allSpace = true;
    bool leadDone = false;
    for (Node* c = node->first; c; c = c->next) {
        measure(c);
        if (c->isElement()) {
            // Passed upwards, so `isBlank` can answer from the node itself without searching below
            // it.
            node->hasVoid = node->hasVoid || c->isVoid() || c->hasVoid;
            node->hasMeaningful = node->hasMeaningful || meaningfulWhenBlank().contains(c->name) || c->hasMeaningful;
        }
        // The leading space runs through the children up to and including the first with other
        // content: two spaces followed by ` x` give three.
        if (!leadDone) {
            node->leadSpace += c->leadSpace;
            if (!c->allSpace) leadDone = true;
        }
        node->allSpace = node->allSpace && c->allSpace;
    }
    if (node->allSpace) {
        node->trailSpace = node->leadSpace;
        return;
    }
    QString trail;
    // The same from the other end; prepending keeps the pieces in document order.
    for (Node* c = node->last; c; c = c->prev) {
        trail.prepend(c->trailSpace);
        if (!c->allSpace) break;
    }
    node->trailSpace = trail;
}

// Says whether an element can be dropped for lack of content. A `div` with a space in it is blank,
// one with an image is not, and an empty table cell does not count as blank either.
bool isBlank(const Node* node) {
    return !node->isVoid() && !meaningfulWhenBlank().contains(node->name) && node->allSpace && !node->hasVoid &&
           !node->hasMeaningful;
}

// Whether the node's neighbour on `left` (or right) side ends (starts) with a space.
bool isFlankedByWhitespace(bool left, const Node* node) {
    // A sibling that is a block answers false, since its own edges already separate it. For an
    // inline element the space may lie several levels down, so the measured edges are read.
    const Node* sibling = left ? node->prev : node->next;
    if (!sibling) return false;
    if (sibling->kind == Node::Kind::text) return left ? sibling->data.endsWith(u' ') : sibling->data.startsWith(u' ');
    if (sibling->isElement() && !sibling->isBlock())
        return left ? sibling->trailSpace.endsWith(u' ') : sibling->leadSpace.startsWith(u' ');
    return false;
}

// White space to be written outside the Markdown markers of an inline element.
struct Flanking {
    QString leading;
    QString trailing;
};

// Moves the white space at the edges of an inline element out of its markers, because `** b **`
// does not read as bold: `a`, a bold ` b ` and `c` become `a **b** c`. Where the neighbour already
// has a space on that side, the ASCII part is left out, so the space is not doubled, while
// characters such as a no-break space stay.
Flanking flankingWhitespace(const Node* node) {
    if (node->isBlock()) return {};
    // The text content's white-space edges: the ASCII part and, inside it, the rest.
    const QString& lead = node->leadSpace;
    qsizetype asciiLead = 0;
    while (asciiLead < lead.size() && isAsciiSpace(lead[asciiLead])) ++asciiLead;
    Flanking out;
    out.leading = lead;
    if (asciiLead > 0 && isFlankedByWhitespace(true, node)) out.leading = lead.mid(asciiLead);
    // Returning it as trailing space too would write the same characters twice.
    if (node->allSpace) return out;  // the leading edge took it all
    const QString& trail = node->trailSpace;
    qsizetype asciiTrail = 0;
    while (asciiTrail < trail.size() && isAsciiSpace(trail[trail.size() - 1 - asciiTrail])) ++asciiTrail;
    out.trailing = trail;
    if (asciiTrail > 0 && isFlankedByWhitespace(false, node)) out.trailing = trail.left(trail.size() - asciiTrail);
    return out;
}

QString repeat(const QString& s, qsizetype count) { return count > 0 ? s.repeated(count) : QString(); }

// Backslashes before what would read as Markdown: everywhere for \\ * ` [ ] _, and at the start of
// the text for list, heading, rule, fence, quote and numbered-list markers. The steps run in this
// order, each on the result of the one before.
QString escapeText(QString s) {
    const auto everywhere = [&s](char16_t c) {
        if (s.contains(QChar(c))) s.replace(QChar(c), QStringLiteral("\\") + QChar(c));
    };
    const auto atStart = [&s](qsizetype at = 0) { s.insert(at, QLatin1Char('\\')); };
    // Must be the first step: run later, it would double the backslashes that the other steps
    // insert.
    everywhere(u'\\');
    everywhere(u'*');
    if (s.startsWith(u'-')) atStart();
    if (s.startsWith(QLatin1String("+ "))) atStart();
    if (s.startsWith(u'=')) atStart();
    qsizetype hashes = 0;
    while (hashes < s.size() && s[hashes] == u'#') ++hashes;
    // One to six hashes with a space after them make a heading; seven, or a hash directly before a
    // word, do not and need no escape.
    if (hashes >= 1 && hashes <= 6 && hashes < s.size() && s[hashes] == u' ') atStart();
    everywhere(u'`');
    if (s.startsWith(QLatin1String("~~~"))) atStart();
    everywhere(u'[');
    everywhere(u']');
    if (s.startsWith(u'>')) atStart();
    everywhere(u'_');
    qsizetype digits = 0;
    while (digits < s.size() && s[digits] >= u'0' && s[digits] <= u'9') ++digits;
    // The backslash goes before the dot, not before the number: `1. x` becomes `1\. x`.
    if (digits > 0 && digits + 1 < s.size() && s[digits] == u'.' && s[digits + 1] == u' ') atStart(digits);
    return s;
}

// Appends a replacement to the output: the newlines at the seam become the larger of the two
// runs, at most two.
void join(QString& output, const QString& replacement) {
    // Blocks bring newlines on both sides, and this keeps them from adding up: `a` with two
    // newlines joined to one newline and `b` gives two between them, not three. An empty
    // replacement still cuts a longer run at the end of the output down to two.
    qsizetype trailing = 0;
    while (trailing < output.size() && output[output.size() - 1 - trailing] == u'\n') ++trailing;
    qsizetype leading = 0;
    while (leading < replacement.size() && replacement[leading] == u'\n') ++leading;
    output.chop(trailing);
    output += QStringView(u"\n\n").left(std::min<qsizetype>(2, std::max(trailing, leading)));
    output += QStringView(replacement).mid(leading);
}

// A blank line inside a title or an alternative text would break the link apart, so a run of
// newlines with the white space after it becomes one newline.
QString cleanAttribute(const QString& value) {
    static const QRegularExpression breaks(QStringLiteral("(\\n+") + kJsSpaceClass + QStringLiteral("*)+"));
    QString out = value;
    return out.replace(breaks, QStringLiteral("\n"));
}

QString jsNumber(double value) {
    // Taken first, because converting a NaN to an integer is undefined.
    if (std::isnan(value)) return QStringLiteral("NaN");
    // Whole numbers are written without a fraction or an exponent: 7.0 gives `7`, while 2.5 goes
    // on to the shortest form below.
    if (value == double(qint64(value)) && std::abs(value) < 1e21) return QString::number(qint64(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Writes the tree as Markdown. `process` joins the results of a node's children, `replacementFor`
// sets the outer white space around one element, and `apply` chooses the rule for it; `process`
// and `replacementFor` call each other down the tree, so a rule receives content that is already
// finished Markdown.
class Converter {
public:
    explicit Converter(const HtmlToMarkdown::Options& options) : m_o(options) {}

    QString process(Node* parent) {
        QString output;
        for (Node* node = parent->first; node; node = node->next) {
            // Inherited from the parent, so text at any depth inside a code element is written as
            // it stands, without backslashes.
            node->isCode = node->is("CODE") || parent->isCode;
            if (node->kind == Node::Kind::text)
                join(output, node->isCode ? node->data : escapeText(node->data));
            else if (node->isElement())
                join(output, replacementFor(node));
            else
                join(output, QString());  // comments and CDATA add nothing, but the seam still counts
        }
        return output;
    }

private:
    QString replacementFor(Node* node) {
        QString content = process(node);
        const Flanking ws = flankingWhitespace(node);
        // The edges have been moved into `ws`; leaving them in the content as well would write
        // them twice.
        if (!ws.leading.isEmpty() || !ws.trailing.isEmpty()) content = jsTrim(content);
        return ws.leading + apply(node, content) + ws.trailing;
    }

    QString apply(Node* node, const QString& content) {
        // Comes before the other rules: an empty paragraph leaves just a paragraph break, and an
        // empty bold element leaves no stray markers.
        if (isBlank(node)) return node->isBlock() ? QStringLiteral("\n\n") : QString();
        const QString lower = node->lowerName();
        if (lower == QLatin1String("p")) return QStringLiteral("\n\n") + content + QStringLiteral("\n\n");
        if (lower == QLatin1String("br")) return m_o.br + QLatin1Char('\n');
        // The digit test keeps `hr`, which also has two letters, out of this rule.
        if (lower.size() == 2 && lower[0] == u'h' && lower[1] >= u'1' && lower[1] <= u'6')
            return heading(node, content);
        if (lower == QLatin1String("blockquote")) return blockquote(content);
        if (lower == QLatin1String("ul") || lower == QLatin1String("ol")) {
            Node* parent = node->parent;
            // A list that ends its item follows on the next line, so the outer list is not torn
            // apart by a blank line. Other lists are set off by blank lines.
            if (parent && parent->is("LI") && parent->lastElementChild() == node) return QLatin1Char('\n') + content;
            return QStringLiteral("\n\n") + content + QStringLiteral("\n\n");
        }
        if (lower == QLatin1String("li")) return listItem(node, content);
        // The code element must be the very first child; with text or a space before it, the `pre`
        // is treated as an ordinary block.
        if (node->is("PRE") && node->first && node->first->is("CODE")) {
            return m_o.codeBlockStyle == HtmlToMarkdown::CodeBlockStyle::indented ? indentedCode(node)
                                                                                  : fencedCode(node);
        }
        if (lower == QLatin1String("hr")) return QStringLiteral("\n\n") + m_o.hr + QStringLiteral("\n\n");
        // An anchor without a target is no link and falls through to the last rule, which returns
        // its content.
        if (node->is("A") && !node->attributeText("href").isEmpty()) {
            QString title = cleanAttribute(node->attributeText("title"));
            if (!title.isEmpty()) title = QStringLiteral(" \"") + title + QLatin1Char('"');
            return QLatin1Char('[') + content + QStringLiteral("](") + node->attributeText("href") + title +
                   QLatin1Char(')');
        }
        // The content can be empty although the element is not blank, for example around an image
        // without a source; the markers alone would then show up as asterisks or underscores.
        if (lower == QLatin1String("em") || lower == QLatin1String("i"))
            return jsTrim(content).isEmpty() ? QString() : m_o.emDelimiter + content + m_o.emDelimiter;
        if (lower == QLatin1String("strong") || lower == QLatin1String("b"))
            return jsTrim(content).isEmpty() ? QString() : m_o.strongDelimiter + content + m_o.strongDelimiter;
        if (node->is("CODE")) {
            const bool hasSiblings = node->prev || node->next;
            // Code that is the sole child of a `pre` is not marked here: the rule for the `pre`
            // reads its plain text and writes the whole block itself.
            const bool codeBlock = node->parent && node->parent->is("PRE") && !hasSiblings;
            if (!codeBlock) return inlineCode(content);
        }
        if (lower == QLatin1String("img")) {
            const QString src = node->attributeText("src");
            if (src.isEmpty()) return {};
            const QString title = cleanAttribute(node->attributeText("title"));
            const QString titlePart = title.isEmpty() ? QString() : QStringLiteral(" \"") + title + QLatin1Char('"');
            return QStringLiteral("![") + cleanAttribute(node->attributeText("alt")) + QStringLiteral("](") + src +
                   titlePart + QLatin1Char(')');
        }
        return node->isBlock() ? QStringLiteral("\n\n") + content + QStringLiteral("\n\n") : content;
    }

    QString heading(const Node* node, const QString& content) const {
        const int level = node->name.right(1).toInt();
        // The underlined style has just two levels, so headings from the third on get hashes in
        // either style.
        if (m_o.headingStyle == HtmlToMarkdown::HeadingStyle::setext && level < 3) {
            const QString underline = repeat(level == 1 ? QStringLiteral("=") : QStringLiteral("-"), content.size());
            return QStringLiteral("\n\n") + content + QLatin1Char('\n') + underline + QStringLiteral("\n\n");
        }
        return QStringLiteral("\n\n") + repeat(QStringLiteral("#"), level) + QLatin1Char(' ') + content +
               QStringLiteral("\n\n");
    }

    static QString blockquote(QString content) {
        // `\z` is the very end of the text, whereas `$` would also match before a last newline.
        static const QRegularExpression edges(QStringLiteral("^\\n+|\\n+\\z"));
        static const QRegularExpression lineStarts(QStringLiteral("^"), QRegularExpression::MultilineOption);
        content.replace(edges, QString());
        // Empty lines get the marker too, so several paragraphs stay in one quotation: `a`, an
        // empty line and `b` become three marked lines.
        content.replace(lineStarts, QStringLiteral("> "));
        return QStringLiteral("\n\n") + content + QStringLiteral("\n\n");
    }

    QString listItem(const Node* node, QString content) const {
        static const QRegularExpression leading(QStringLiteral("^\\n+"));
        static const QRegularExpression trailing(QStringLiteral("\\n+\\z"));
        content.replace(leading, QString());
        content.replace(trailing, QStringLiteral("\n"));
        // Four spaces put the following lines under the item's text, as `-   ` and `1.  ` are both
        // four characters wide; nested lists and further paragraphs thus stay in the item.
        content.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
        QString prefix = m_o.bulletListMarker + QStringLiteral("   ");
        const Node* parent = node->parent;
        if (parent && parent->is("OL")) {
            // Counts the elements before this one, so white space between the items does not shift
            // the numbers. With a `start` of 5, the third item has index 2 and gets 7; without
            // `start` it gets 3.
            int index = 0;
            for (const Node* c = parent->first; c && c != node; c = c->next)
                if (c->isElement()) ++index;
            const std::optional<QString> start = parent->attribute("start");
            double number = index + 1;
            if (start && !start->isEmpty()) {
                bool ok = false;
                const double s = start->trimmed().toDouble(&ok);
                number = ok ? s + index : std::nan("");
            }
            prefix = jsNumber(number) + QStringLiteral(".  ");
        }
        // A newline is added when something follows in the list, so the next item begins on a line
        // of its own.
        return prefix + content + (node->next && !content.endsWith(u'\n') ? QStringLiteral("\n") : QString());
    }

    static QString indentedCode(const Node* node) {
        // Read from the tree rather than from the converted content, which may hold Markdown from
        // elements inside the code, such as highlighting.
        QString code = node->first->textContent();
        code.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
        return QStringLiteral("\n\n    ") + code + QStringLiteral("\n\n");
    }

    QString fencedCode(const Node* node) const {
        const Node* codeNode = node->first;
        // Takes the part after the prefix up to the next white space: a class of `language-cpp hl`
        // gives `cpp`.
        static const QRegularExpression languageClass(QStringLiteral("language-(\\S+)"));
        const QRegularExpressionMatch lang = languageClass.match(codeNode->attributeText("class"));
        const QString language = lang.hasMatch() ? lang.captured(1) : QString();
        QString code = codeNode->textContent();
        const QChar fenceChar = m_o.fence.isEmpty() ? QChar(u'`') : m_o.fence[0];
        qsizetype fenceSize = 3;
        const QRegularExpression inCode(
            QLatin1Char('^') + QRegularExpression::escape(QString(fenceChar)) + QStringLiteral("{3,}"),
            QRegularExpression::MultilineOption);
        // A line of the code that starts with the fence character would close the block early, so
        // the fence is made longer than the longest such run: four in the code give a fence of
        // five.
        for (auto it = inCode.globalMatch(code); it.hasNext();) {
            const qsizetype length = it.next().capturedLength();
            if (length >= fenceSize) fenceSize = length + 1;
        }
        const QString fence = repeat(QString(fenceChar), fenceSize);
        // The closing fence gets its own newline below; without this the block would end in an
        // empty line.
        if (code.endsWith(u'\n')) code.chop(1);
        return QStringLiteral("\n\n") + fence + language + QLatin1Char('\n') + code + QLatin1Char('\n') + fence +
               QStringLiteral("\n\n");
    }

    static QString inlineCode(QString content) {
        if (content.isEmpty()) return {};
        static const QRegularExpression lineBreaks(QStringLiteral("\\r?\\n|\\r"));
        content.replace(lineBreaks, QStringLiteral(" "));
        // A space is needed where the content touches the delimiter with a backtick, or where it
        // starts and ends with a space, because Markdown removes one space from each side of such
        // a span.
        static const QRegularExpression needsSpace(QStringLiteral("^`|^ .*?[^ ].* \\z|`\\z"));
        const QString extraSpace = needsSpace.match(content).hasMatch() ? QStringLiteral(" ") : QString();
        QString delimiter = QStringLiteral("`");
        static const QRegularExpression ticks(QStringLiteral("`+"));
        QStringList runs;
        // The delimiter must differ in length from each run of backticks inside: runs of one and
        // two give a delimiter of three, while a run of two alone leaves it at one.
        for (auto it = ticks.globalMatch(content); it.hasNext();) runs << it.next().captured(0);
        while (runs.contains(delimiter)) delimiter += QLatin1Char('`');
        return delimiter + extraSpace + content + extraSpace + delimiter;
    }

    // A reference, so the options must outlive the converter; `convert` uses it within a single
    // expression.
    const HtmlToMarkdown::Options& m_o;
};

}  // namespace

// Starts from the defaults of `Options`, which stay in force for the fields not set here, such as
// the fence, the rule and the line break.
HtmlToMarkdown::Options HtmlToMarkdown::webPageStyle() {
    Options o;
    o.headingStyle = HeadingStyle::atx;
    o.bulletListMarker = QStringLiteral("-");
    o.codeBlockStyle = CodeBlockStyle::fenced;
    o.emDelimiter = QStringLiteral("*");
    o.strongDelimiter = QStringLiteral("**");
    return o;
}

QString HtmlToMarkdown::convert(const QString& html, const Options& options) {
    // Nothing to parse, so no wrapper and no arena are set up.
    if (html.isEmpty()) return {};
    // One wrapping element keeps the whole input together, whatever the page puts in its head.
    const QByteArray wrapped = QByteArrayLiteral("<x-turndown id=\"turndown-root\">") +
                               limitNesting(html.toUtf8(), kMaxSourceNesting) + QByteArrayLiteral("</x-turndown>");
    Dom dom;
    Node* root = dom.make(Node::Kind::element);
    // This name is in none of the element lists, so the root is treated as an inline element and
    // adds no breaks of its own.
    root->name = QStringLiteral("X-TURNDOWN");
    {
        // Declared before the parse and limited to this scope, so the memory of the parse tree is
        // given back before the conversion starts. `dom` lives outside it and holds copies of the
        // strings.
        ParseArena arena;
        GumboOptions parseOptions = kGumboDefaultOptions;
        parseOptions.max_errors = 0;
        parseOptions.allocator = &ParseArena::allocate;
        parseOptions.deallocator = &ParseArena::release;
        parseOptions.userdata = &arena;
        const GumboOutput* parsed =
            gumbo_parse_with_options(&parseOptions, wrapped.constData(), size_t(wrapped.size()));
        // If parsing gives nothing or the wrapper is not found, the root stays empty and the
        // result is an empty string.
        if (const GumboNode* found = parsed ? findRoot(parsed->document) : nullptr) copyTree(found, root, dom, wrapped);
    }  // the arena frees the parse tree

    collapseWhitespace(root);
    measure(root);
    QString output = Converter(options).process(root);
    join(output, QString());
    // Removes breaks and tabs but not spaces, so an indented code block at the start of the page
    // keeps its four spaces; the end, below, loses white space of any kind.
    static const QRegularExpression head(QStringLiteral("^[\\t\\r\\n]+"));
    output.remove(head);
    qsizetype end = output.size();
    while (end > 0 && (isJsSpace(output[end - 1]))) --end;
    output.truncate(end);
    return output;
}

}  // namespace vorel
