/*
 * Turns raw message text into words for indexing through a chain of removals, each working on the
 * previous step's output. Status bars and thinking blocks go first, then the remaining tags, and
 * last a pass over code points drops symbols and folds white space.
 */
#include "prompt/content_filter.h"

#include "platform/log.h"
#include "prompt/status_bar_extractor.h"
#include "prompt/text_scan_p.h"
#include "prompt/think_tag_filter.h"

#include <exception>

namespace vorel {

namespace {

// Every "<" up to the next ">" goes, with what stands between.
QString removeHtmlTags(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype lt = text.indexOf(QLatin1Char('<'), pos);
        if (lt < 0) break;
        // An opening bracket with no closing one ends the search, so the rest of the text
        // survives: "a < b" passes through whole.
        const qsizetype gt = text.indexOf(QLatin1Char('>'), lt + 1);
        if (gt < 0) break;
        out += QStringView(text).mid(pos, lt - pos);
        pos = gt + 1;
    }
    out += QStringView(text).mid(pos);
    return out;
}

bool isKept(char32_t cp) {
    return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') ||
           (cp >= U'0' && cp <= U'9') || (cp <= 0xFFFF && textscan::isSpace(char16_t(cp)));
}

// Keeps ideographs, ASCII letters and digits and white space, whole code points at a time, and
// folds every run of white space into one blank.
QString keepMeaningfulChars(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text[i].unicode();
        // A surrogate pair is judged as one code point. isKept accepts nothing above 0xFFFF, so
        // the later cast to char16_t loses nothing.
        if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (!isKept(cp)) continue;
        if (cp <= 0xFFFF && textscan::isSpace(char16_t(cp))) {
            pendingSpace = true;
            continue;
        }
        // The blank is written only before a following kept character, so none leads or trails: "
        // a, b " becomes "a b".
        if (pendingSpace && !out.isEmpty()) out += QLatin1Char(' ');
        pendingSpace = false;
        out += QChar(char16_t(cp));
    }
    return out;
}

}  // namespace

QString ContentFilter::filterForIndexing(const QString& text) {
    if (text.isEmpty()) return text;
    try {
        // This must precede removeHtmlTags, which would strip the tags but leave the text between
        // them.
        QString out = StatusBarExtractor::removeStatusBarTags(text);
        out = ThinkTagFilter::filter(out);
        out = removeHtmlTags(out);
        return keepMeaningfulChars(out);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ContentFilter: 过滤索引内容时出错: ") + QString::fromUtf8(e.what()));
        return text;
    }
}

}  // namespace vorel
