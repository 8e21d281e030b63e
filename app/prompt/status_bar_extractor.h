#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "prompt/prompt_values.h"

#include <QString>

namespace vorel {

// The status bar a reply may end with: "<statusBar>" … "</statusBar>" holding field blocks such as
// "<HP>80</HP>". Its fields drive event conditions; it is never spoken or indexed.
class VOREL_EXPORT StatusBarExtractor final {
public:
    StatusBarExtractor() = delete;

    // Removes every status bar block and trims the result.
    [[nodiscard]] static QString removeStatusBarTags(const QString& text);
    // Whether the text holds the start of a status bar.
    [[nodiscard]] static bool hasStatusBar(const QString& text);
    // The first `limit` characters of removeStatusBarTags(text), the length of all of it in
    // `wholeLength`. A text without a status bar is read in place, not copied: a message of
    // megabytes shows only its start.
    [[nodiscard]] static QString removeStatusBarTagsStart(const QString& text, qsizetype limit, qsizetype* wholeLength);
    // The same for a text known to hold no status bar: trimmed and cut, without looking for one.
    [[nodiscard]] static QString trimmedStart(const QString& text, qsizetype limit, qsizetype* wholeLength);
    // The fields of the first status bar in the last message's "content" (fences unwrapped first).
    // Earlier messages are never looked at.
    [[nodiscard]] static TextMap extractFromMessages(const Json& messages);
    // The fields of the first status bar in a text: tag name → content, both trimmed, pairs with an
    // empty name or value left out; a repeated name keeps its first position and its last value.
    [[nodiscard]] static TextMap extractStatusBarFromContent(const QString& text);
};

}  // namespace vorel
