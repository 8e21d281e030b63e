/*
 * Removes the model's reasoning from a reply, first the closed blocks and then an unfinished one
 * at the end.
 */
#include "prompt/think_tag_filter.h"

#include "platform/log.h"
#include "prompt/text_scan_p.h"

#include <exception>

namespace vorel {

QString ThinkTagFilter::filter(const QString& text, bool replaceNewlines) {
    if (text.isEmpty()) return text;
    try {
        QString out = textscan::removeClosedBlocks(text, ThinkTagFilter::kOpenTag, ThinkTagFilter::kCloseTag);
        // With closed blocks gone, a remaining opening tag marks unfinished reasoning:
        // "a<think>b</think>c<think>d" becomes "ac<think>d" and then "ac".
        const qsizetype open = out.indexOf(ThinkTagFilter::kOpenTag);
        if (open >= 0) out.truncate(open);
        if (replaceNewlines) out = textscan::trimmed(out).replace(QLatin1Char('\n'), QLatin1Char(' '));
        return out;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ThinkTagFilter: 过滤<think>标签时出错: ") + QString::fromUtf8(e.what()));
        return text;
    }
}

}  // namespace vorel
