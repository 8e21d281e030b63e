#pragma once

// Small scanning helpers shared by the reply filters. Everything is linear in the text: the filters
// run over whole replies, sometimes on every streamed delta.

#include <QString>
#include <QStringView>
#include <utility>

namespace vorel::textscan {

// White space as regular expressions and String.trim of the model-facing code understand it:
// ASCII tab to carriage return, blank, NEL, no-break space and the Unicode space separators,
// line and paragraph separators, and the byte-order mark.
inline bool isSpace(char16_t c) {
    if (c == u' ' || (c >= u'\t' && c <= u'\r')) return true;
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Where `text` starts and ends without the white space at either end.
inline std::pair<qsizetype, qsizetype> trimmedBounds(QStringView text) {
    qsizetype b = 0, e = text.size();
    while (b < e && isSpace(text[b].unicode())) ++b;
    while (e > b && isSpace(text[e - 1].unicode())) --e;
    return {b, e};
}

inline QString trimmed(QStringView text) {
    const auto [b, e] = trimmedBounds(text);
    return text.mid(b, e - b).toString();
}

// The same for a whole string, handed back shared (not copied) when there is nothing to trim.
inline QString trimmed(const QString& text) {
    const auto [b, e] = trimmedBounds(text);
    return b == 0 && e == text.size() ? text : text.mid(b, e - b);
}

// Removes every block that starts with `open` and ends with the first `close` after it, both
// included. An `open` without a following `close` and everything after it stays.
inline QString removeClosedBlocks(QStringView text, QStringView open, QStringView close,
                                  Qt::CaseSensitivity cs = Qt::CaseSensitive) {
    QString out;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype start = text.indexOf(open, pos, cs);
        if (start < 0) break;
        const qsizetype end = text.indexOf(close, start + open.size(), cs);
        if (end < 0) break;
        out += text.mid(pos, start - pos);
        pos = end + close.size();
    }
    if (pos == 0) return text.toString();
    out += text.mid(pos);
    return out;
}

}  // namespace vorel::textscan
