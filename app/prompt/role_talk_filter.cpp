/*
 * Turns a reply into the text to be spoken: filter takes the type from the role's configuration
 * and filterByType does the work. Status bars, LivePage tags, thinking and details blocks are
 * stripped first, so quotes or brackets inside them cannot be taken for speech. After that either
 * the parts between two marks are collected or bracketed parts are cut out, and pictographs are
 * dropped last. No state is kept between calls.
 */
#include "prompt/role_talk_filter.h"

#include "livepage/live_page_extractor.h"
#include "prompt/cot_details_filter.h"
#include "prompt/status_bar_extractor.h"
#include "prompt/text_scan_p.h"
#include "prompt/think_tag_filter.h"

#include <QRegularExpression>
#include <QStringList>
#include <array>

namespace vorel {

namespace {

// The non-empty texts between an opening and the next closing mark, joined by one blank.
QString between(QStringView text, QStringView open, QStringView close) {
    // Marks do not nest and a closing mark is used up with its pair, so equal marks pair off in
    // order: "a" b "c" in half quotes yields a and c, joined as "a c".
    QStringList parts;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype start = text.indexOf(open, pos);
        if (start < 0) break;
        const qsizetype end = text.indexOf(close, start + open.size());
        if (end < 0) break;
        const QStringView inner = text.mid(start + open.size(), end - start - open.size());
        if (!inner.isEmpty()) parts << inner.toString();
        pos = end + close.size();
    }
    return parts.join(QLatin1Char(' '));
}

// Deletes "(…)", "（…）", "[…]" and "{…}", each up to the first closing mark of its kind. Brackets are
// not balanced and an opening mark without a closing one stays.
QString removeBracketed(QStringView text) {
    static constexpr std::array<std::pair<char16_t, char16_t>, 4> kPairs = {
        {{u'(', u')'}, {u'\uFF08', u'\uFF09'}, {u'[', u']'}, {u'{', u'}'}}};
    // Next closing mark of each kind at or after the scan position; -1 once there is none left.
    std::array<qsizetype, 4> nextClose{-2, -2, -2, -2};
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        qsizetype skipTo = -1;
        for (size_t k = 0; k < kPairs.size(); ++k) {
            if (c != kPairs[k].first) continue;
            // The initial -2 lies below any position and forces the first search. A -1 is kept, so
            // a text full of unclosed "(" is searched to its end once, not once per bracket.
            if (nextClose[k] != -1 && nextClose[k] <= i) nextClose[k] = text.indexOf(QChar(kPairs[k].second), i + 1);
            skipTo = nextClose[k];
            break;
        }
        // For "a(b(c)d)" the mark at 1 jumps to the first ")" at 5, which leaves "ad)".
        if (skipTo > i)
            i = skipTo;
        else
            out += QChar(c);
    }
    return out;
}

// Pictographs and symbols a voice would read out by name.
QString removeSymbols(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Code points above U+FFFF take two units and are judged as a whole: both are kept or both
        // dropped. An unpaired surrogate falls through and is copied.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t cp = QChar::surrogateToUcs4(c, text[i + 1].unicode());
            if (!(cp >= 0x1F000 && cp <= 0x1FFFF)) {
                out += QChar(c);
                out += text[i + 1];
            }
            ++i;
            continue;
        }
        if ((c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF)) continue;
        out += QChar(c);
    }
    return out;
}

}  // namespace

QString RoleTalkFilter::filterByType(const QString& text, const QString& type) {
    QString t = StatusBarExtractor::removeStatusBarTags(text);
    t = LivePageExtractor::removeLivePageTags(t);
    t = ThinkTagFilter::filter(t);
    t = filterCotDetails(t);

    QString spoken;
    if (type == QLatin1String("inside_half_quotes") || type == QLatin1String("inside_quotes")) {
        spoken = between(t, u"\"", u"\"");
    } else if (type == QLatin1String("inside_full_quotes")) {
        spoken = between(t, u"\u201C", u"\u201D");
    } else if (type == QLatin1String("inside_corner_brackets")) {
        spoken = between(t, u"\u300C", u"\u300D");
    } else if (type == QLatin1String("inside_zero_width_spaces")) {
        // The entity spellings become the real character first, so that one search for U+200B
        // finds them all.
        t.replace(QLatin1String("&#8203;"), QStringLiteral("\u200B"));
        t.replace(QLatin1String("&#x200B;"), QStringLiteral("\u200B"));
        t.replace(QLatin1String("&ZeroWidthSpace;"), QStringLiteral("\u200B"));
        spoken = between(t, u"\u200B", u"\u200B");
    } else {
        // "outside_brackets" and any unknown type end up here.
        spoken = removeBracketed(t);
    }
    return removeSymbols(spoken);
}

QString RoleTalkFilter::filter(const QString& text, const Json& roleConfig) {
    QString type = QStringLiteral("outside_brackets");
    if (roleConfig.is_object()) {
        const auto it = roleConfig.find("speech_content_filter");
        if (it != roleConfig.end() && it->is_string()) type = toQ(it->get<std::string>());
    }
    return filterByType(text, type);
}

}  // namespace vorel
