/*
 * Breaks a message's raw text into typed pieces with plain string searches. split() picks the
 * route: text around LivePage tags, or the whole message, goes to splitDetails or splitThink.
 * splitDetails first closes unfinished blocks, then parses the top-level ones and hands the gaps
 * between them to splitThink, which ends in Markdown pieces. The functions are static and keep no
 * state between calls, so a message that grows is simply split again from the start.
 */
#include "chat/ui/views/bubble_text_splitter.h"

#include "core/l10n.h"
#include "prompt/think_tag_filter.h"

#include "livepage/live_page_extractor.h"

#include <QRegularExpression>

namespace vorel {

namespace {
// Tags are matched literally and with case, so "<details open>" or "<Details>" is ordinary text to
// the code below.
const QString kDetailsOpen = QStringLiteral("<details>");
const QString kDetailsClose = QStringLiteral("</details>");
const QString kSummaryOpen = QStringLiteral("<summary>");
const QString kSummaryClose = QStringLiteral("</summary>");

bool isBlank(QStringView s) { return s.trimmed().isEmpty(); }

BubblePiece markdown(const QString& text) {
    BubblePiece p;
    p.kind = BubblePiece::Kind::Markdown;
    p.text = text;
    return p;
}

void append(std::vector<BubblePiece>& out, std::vector<BubblePiece>&& more) {
    for (auto& p : more) out.push_back(std::move(p));
}

// Details support when the text has a details block, else the thinking split.
std::vector<BubblePiece> detailsOrThink(const QString& text) {
    return text.contains(kDetailsOpen) ? BubbleTextSplitter::splitDetails(text) : BubbleTextSplitter::splitThink(text);
}

}  // namespace

QString BubbleTextSplitter::defaultDetailsTitle() { return pickText("详情", "Details"); }

std::vector<BubblePiece> BubbleTextSplitter::split(const QString& content) {
    if (hasLivePageTag(content)) {
        std::vector<BubblePiece> out;
        // Each text segment is split by itself, so thinking and details tags are paired only
        // within one segment. Blank segments between tags are dropped.
        for (auto& seg : splitLivePages(content)) {
            if (seg.kind == BubblePiece::Kind::LivePage) {
                out.push_back(std::move(seg));
            } else if (!isBlank(seg.text)) {
                append(out, detailsOrThink(seg.text));
            }
        }
        // Nothing is left when the tags yielded no piece and the text around them was blank. The
        // raw content is then split as ordinary text, so the message does not end up without
        // pieces.
        if (!out.empty()) return out;
        return detailsOrThink(content);
    }
    if (content.contains(kDetailsOpen)) return splitDetails(content);
    if (content.contains(ThinkTagFilter::kOpenTag)) return splitThink(content);
    // Empty content also lands here and gives one empty Markdown piece, not an empty list.
    return {markdown(content)};
}

std::vector<BubblePiece> BubbleTextSplitter::splitThink(const QString& text) {
    const qsizetype open = text.indexOf(ThinkTagFilter::kOpenTag);
    if (open < 0) return {markdown(text)};
    // A closing tag counts only after the opening one; a stray one in front leaves the section open.
    const qsizetype close = text.indexOf(ThinkTagFilter::kCloseTag, open + ThinkTagFilter::kOpenTag.size());
    std::vector<BubblePiece> out;
    const QString before = text.left(open);
    if (!isBlank(before)) out.push_back(markdown(before));
    BubblePiece think;
    think.kind = BubblePiece::Kind::Think;
    QString after;
    if (close >= 0) {
        // With an opening tag of 7 characters at index 3 and the closing tag at 12, this takes 12
        // - 3 - 7 = 2 characters from index 10.
        think.text = text.mid(open + ThinkTagFilter::kOpenTag.size(), close - open - ThinkTagFilter::kOpenTag.size());
        after = text.mid(close + ThinkTagFilter::kCloseTag.size());
    } else {
        think.text = text.mid(open + ThinkTagFilter::kOpenTag.size());
        think.streaming = true;
    }
    // The section is kept even when its inner text is empty, unlike the blank text around it.
    // Further thinking tags in the remaining text are not searched for and stay in its Markdown.
    out.push_back(std::move(think));
    if (!isBlank(after)) out.push_back(markdown(after));
    return out;
}

std::vector<BubblePiece> BubbleTextSplitter::splitDetails(const QString& text) {
    // Block positions refer to this repaired copy, which can be longer than the input, so the
    // cutting below has to use it and not `text`.
    const QString repaired = fixIncompleteDetailsTags(text);
    const auto blocks = parseDetailsBlocks(repaired);
    if (blocks.empty()) return splitThink(repaired);
    std::vector<BubblePiece> out;
    qsizetype cursor = 0;
    for (const auto& b : blocks) {
        const QString piece = repaired.mid(cursor, b.startIndex - cursor);
        if (!isBlank(piece)) append(out, splitThink(piece));
        BubblePiece d;
        d.kind = BubblePiece::Kind::Details;
        d.summary = b.summary.trimmed();
        // The body is passed on as it is: nested details blocks and thinking tags inside it are
        // not split here.
        d.text = b.content.trimmed();
        out.push_back(std::move(d));
        cursor = b.endIndex;
    }
    const QString rest = repaired.mid(cursor);
    if (!isBlank(rest)) append(out, splitThink(rest));
    return out;
}

QString BubbleTextSplitter::fixIncompleteDetailsTags(const QString& text) {
    const qsizetype opens = text.count(kDetailsOpen);
    const qsizetype closes = text.count(kDetailsClose);
    QString fixed = text;
    // Adds one closing tag for each opening tag in excess: two opened and one closed gives one
    // more at the end. Surplus closing tags are left alone.
    for (qsizetype i = closes; i < opens; ++i) fixed += QStringLiteral("\n</details>");
    // Equal counts can still be in the wrong order. In "</details><details>a" both counts are 1,
    // but nothing closes the tag at index 10, so this step appends a closing tag.
    return validateAndFixDetailsStructure(fixed);
}

QString BubbleTextSplitter::validateAndFixDetailsStructure(const QString& text) {
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(kDetailsOpen, pos);
        if (open < 0) break;
        // Pairs an opening tag with the next closing one without regard to nesting, and adds at
        // most one tag; the counting in fixIncompleteDetailsTags covers nested blocks.
        const qsizetype close = text.indexOf(kDetailsClose, open + kDetailsOpen.size());
        if (close < 0) return text + QStringLiteral("\n</details>");
        pos = close + kDetailsClose.size();
    }
    return text;
}

// `start` must be the index of an opening tag, and the result is where its closing tag begins, not
// where it ends. In "<details>a<details>b</details></details>" with start 0, the tag at 10 raises
// the depth to 2, the closing tag at 20 lowers it to 1, and 30 is returned.
std::optional<qsizetype> BubbleTextSplitter::findMatchingDetailsEnd(const QString& text, qsizetype start) {
    int depth = 1;
    qsizetype pos = start + kDetailsOpen.size();
    while (pos < text.size()) {
        const qsizetype o = text.indexOf(kDetailsOpen, pos);
        const qsizetype c = text.indexOf(kDetailsClose, pos);
        if (c < 0) return std::nullopt;
        if (o < 0 || c < o) {
            if (depth == 1) return c;
            --depth;
            pos = c + kDetailsClose.size();
        } else {
            ++depth;
            pos = o + kDetailsOpen.size();
        }
    }
    return std::nullopt;
}

std::vector<DetailsBlock> BubbleTextSplitter::parseDetailsBlocks(const QString& text) {
    std::vector<DetailsBlock> blocks;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(kDetailsOpen, pos);
        if (open < 0) break;
        const auto end = findMatchingDetailsEnd(text, open);
        // An opening tag without a partner ends the scan; from there on the text stays outside the
        // blocks, and splitDetails treats it as the rest.
        if (!end) break;
        const QString inner = text.mid(open + kDetailsOpen.size(), *end - open - kDetailsOpen.size());
        DetailsBlock b;
        b.startIndex = open;
        // One past the closing tag, so it serves directly as the next start position here and as
        // the cursor in splitDetails. Jumping there skips nested blocks, which is why only
        // top-level ones are listed.
        b.endIndex = *end + kDetailsClose.size();
        const qsizetype s = inner.indexOf(kSummaryOpen);
        const qsizetype e = inner.indexOf(kSummaryClose);
        // A "</summary>" in front of the first "<summary>" means the block has no usable title.
        if (s >= 0 && e >= 0 && e >= s + kSummaryOpen.size()) {
            // For "<summary>T</summary>x", s is 0 and e is 10: the title is the 1 character at 9
            // and the body starts at 20. An empty pair of tags gives an empty title, not the
            // default one.
            b.summary = inner.mid(s + kSummaryOpen.size(), e - s - kSummaryOpen.size());
            b.content = inner.mid(e + kSummaryClose.size());
        } else {
            b.summary = defaultDetailsTitle();
            b.content = inner;
        }
        pos = b.endIndex;
        blocks.push_back(std::move(b));
    }
    return blocks;
}

bool BubbleTextSplitter::hasLivePageTag(const QString& text) { return LivePageExtractor::hasLivePageTag(text); }

std::vector<BubblePiece> BubbleTextSplitter::splitLivePages(const QString& input) {
    std::vector<BubblePiece> out;
    for (LivePageSegment& segment : LivePageExtractor::splitContentWithLivePages(input)) {
        if (segment.type == LivePageSegment::Type::Text) {
            // Blank text is kept at this stage; split() is what drops it.
            out.push_back(markdown(segment.content));
            continue;
        }
        BubblePiece p;
        p.kind = BubblePiece::Kind::LivePage;
        p.text = std::move(segment.content);
        p.slug = std::move(segment.slug);
        p.data = std::move(segment.data);
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace vorel
