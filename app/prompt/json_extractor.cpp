/*
 * Finds JSON in free text in two steps: a bracket scan proposes a span, and the parser decides
 * whether it counts. Both extract functions share one loop and differ only in whether it stops at
 * the first hit.
 */
#include "prompt/json_extractor.h"

namespace vorel {

// Counts only the bracket kind found at the start and leaves mismatches of the other kind to the
// parser. In {"a":"}"} the brace at index 6 lies inside a string, so the result is 8.
qsizetype JsonExtractor::findBalancedEnd(QStringView text, qsizetype start) {
    if (start < 0 || start >= text.size()) return -1;
    const QChar open = text[start];
    const QChar close = open == QLatin1Char('{') ? QLatin1Char('}') : QLatin1Char(']');
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == QLatin1Char('\\'))
                escaped = true;
            else if (c == QLatin1Char('"'))
                inString = false;
            continue;
        }
        if (c == QLatin1Char('"'))
            inString = true;
        else if (c == open)
            ++depth;
        else if (c == close) {
            if (depth == 1) return i;
            --depth;
        }
    }
    return -1;
}

namespace {

std::vector<Json> scanJson(const QString& text, bool firstOnly) {
    std::vector<Json> values;
    const QStringView view(text);
    qsizetype pos = 0;
    while (pos < view.size()) {
        const qsizetype brace = view.indexOf(QLatin1Char('{'), pos);
        const qsizetype bracket = view.indexOf(QLatin1Char('['), pos);
        qsizetype start = -1;
        if (brace < 0)
            start = bracket;
        else if (bracket < 0)
            start = brace;
        else
            start = std::min(brace, bracket);
        if (start < 0) break;
        const qsizetype end = JsonExtractor::findBalancedEnd(view, start);
        if (end >= 0) {
            if (auto value = parseJson(view.mid(start, end - start + 1).toUtf8())) {
                values.push_back(std::move(*value));
                if (firstOnly) break;
                pos = end + 1;
                continue;
            }
        }
        // Steps past the opening bracket only, not the whole span: in {x [1]} the outer span fails
        // to parse and [1] is found next.
        pos = start + 1;
    }
    return values;
}

}  // namespace

std::vector<Json> JsonExtractor::extractJson(const QString& text) { return scanJson(text, false); }

Json JsonExtractor::extractFirstJson(const QString& text) {
    auto values = scanJson(text, true);
    // Null can only mean "nothing found", since each candidate starts with a brace or bracket.
    return values.empty() ? Json() : std::move(values.front());
}

}  // namespace vorel
