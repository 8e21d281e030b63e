/*
 * Strips code fences from text but keeps what they enclose. It walks the text pair by pair,
 * copying the part before each fence and then its content without the language word, and trims the
 * final result.
 */
#include "prompt/markdown_utils.h"

#include "prompt/text_scan_p.h"

#include <array>

namespace vorel {

namespace {

constexpr std::array<const char*, 21> kLanguageWords = {
    "json", "xml", "javascript", "java", "swift", "dart", "kotlin",   "python", "ruby", "csharp", "cpp",
    "c",    "php", "go",         "html", "css",   "yaml", "markdown", "md",     "bash", "shell"};

// Length of the longest language word that `text` starts with (case-sensitive), or 0.
qsizetype languageWordLength(QStringView text) {
    // The longest match must win, or "javascript" would match as "java" and leave "script" in the
    // content.
    qsizetype best = 0;
    for (const char* word : kLanguageWords) {
        const QLatin1String w(word);
        if (w.size() > best && text.startsWith(w)) best = w.size();
    }
    return best;
}

const QString kFence = QStringLiteral("```");

}  // namespace

QString MarkdownUtils::cleanCodeBlocks(const QString& text) {
    if (text.isEmpty()) return text;
    const QStringView view(text);
    QString out;
    qsizetype pos = 0;
    while (pos < view.size()) {
        const qsizetype open = view.indexOf(kFence, pos);
        if (open < 0) break;
        qsizetype content = open + kFence.size();
        content += languageWordLength(view.mid(content));
        // White space after the word is dropped up to and including its last line break.
        qsizetype ws = content;
        qsizetype lastBreak = -1;
        while (ws < view.size() && textscan::isSpace(view[ws].unicode())) {
            if (view[ws] == QLatin1Char('\n')) lastBreak = ws;
            ++ws;
        }
        // Indentation after the last break survives. With no line break, the white space stays
        // part of the content.
        if (lastBreak >= 0) content = lastBreak + 1;
        const qsizetype close = view.indexOf(kFence, content);
        // An opening fence without a partner is left in place, along with all the text after it.
        if (close < 0) break;
        out += view.mid(pos, open - pos);
        out += view.mid(content, close - content);
        pos = close + kFence.size();
    }
    if (pos == 0) return textscan::trimmed(view);
    out += view.mid(pos);
    return textscan::trimmed(out);
}

}  // namespace vorel
