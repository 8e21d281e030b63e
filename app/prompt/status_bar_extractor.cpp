/*
 * Strips status bar blocks from a reply for display or reads their fields into a map. The removing
 * methods share the trimming and block helpers of textscan, and those with a limit return just the
 * start but report the full length. For reading, extractFromMessages takes the content of the last
 * message, unwraps code fences and passes the text to extractStatusBarFromContent.
 */
#include "prompt/status_bar_extractor.h"

#include "prompt/json_text.h"
#include "prompt/markdown_utils.h"
#include "prompt/text_scan_p.h"

#include <QRegularExpression>

namespace vorel {

namespace {
const QString kStatusBarOpen = QStringLiteral("<statusBar>");
const QString kStatusBarClose = QStringLiteral("</statusBar>");
}  // namespace

QString StatusBarExtractor::removeStatusBarTags(const QString& text) {
    if (text.isEmpty()) return text;
    // Most texts hold no status bar and need no trimming: they come back shared, not copied (a
    // reply of megabytes is read here every time its bubble is drawn).
    if (!text.contains(kStatusBarOpen)) return textscan::trimmed(text);
    // An opening tag that is never closed stays in the text, together with what follows it.
    return textscan::trimmed(textscan::removeClosedBlocks(text, kStatusBarOpen, kStatusBarClose));
}

bool StatusBarExtractor::hasStatusBar(const QString& text) { return text.contains(kStatusBarOpen); }

QString StatusBarExtractor::removeStatusBarTagsStart(const QString& text, qsizetype limit, qsizetype* wholeLength) {
    if (!hasStatusBar(text)) return trimmedStart(text, limit, wholeLength);
    QString body = removeStatusBarTags(text);
    *wholeLength = body.size();
    // The length is taken before this cut, so the caller can tell whether more text follows.
    body.truncate(limit);
    return body;
}

QString StatusBarExtractor::trimmedStart(const QString& text, qsizetype limit, qsizetype* wholeLength) {
    const auto [b, e] = textscan::trimmedBounds(text);
    *wholeLength = e - b;
    // The smaller of the two lengths keeps trailing white space out: "  abc  " has bounds 2 and 5,
    // so a limit of 10 still takes 3 characters.
    return QStringView(text).mid(b, std::min(limit, e - b)).toString();
}

TextMap StatusBarExtractor::extractFromMessages(const Json& messages) {
    if (!messages.is_array() || messages.empty()) return {};
    const Json& last = messages.back();
    QString content;
    if (last.is_object()) {
        const auto it = last.find("content");
        if (it != last.end()) content = jsonValueText(*it);
    }
    return extractStatusBarFromContent(MarkdownUtils::cleanCodeBlocks(content));
}

TextMap StatusBarExtractor::extractStatusBarFromContent(const QString& text) {
    TextMap fields;
    const qsizetype start = text.indexOf(kStatusBarOpen);
    if (start < 0) return fields;
    const qsizetype innerStart = start + kStatusBarOpen.size();
    const qsizetype end = text.indexOf(kStatusBarClose, innerStart);
    if (end < 0) return fields;
    const QString inner = textscan::trimmed(QStringView(text).mid(innerStart, end - innerStart));

    // The back reference demands the same name in the closing tag. Matching goes on behind that
    // tag, so tags nested inside a field stay part of its value.
    static const QRegularExpression field(QStringLiteral(R"(<([^>]+)>([\s\S]*?)</\1>)"));
    auto it = field.globalMatch(inner);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString key = textscan::trimmed(m.capturedView(1));
        const QString value = textscan::trimmed(m.capturedView(2));
        if (!key.isEmpty() && !value.isEmpty()) fields.set(key, value);
    }
    return fields;
}

}  // namespace vorel
