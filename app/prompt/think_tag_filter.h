#pragma once

#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// Removes the model's reasoning from a reply: every "<think>…</think>" block, then an opening
// "<think>" that is never closed together with everything after it (a reply still streaming).
// Only the exact lower-case tag counts. Never throws; on an internal failure the input comes back.
class VOREL_EXPORT ThinkTagFilter final {
public:
    static inline const QString kOpenTag = QStringLiteral("<think>");
    static inline const QString kCloseTag = QStringLiteral("</think>");

    ThinkTagFilter() = delete;
    // With replaceNewlines the result is also trimmed and every line break becomes a blank.
    [[nodiscard]] static QString filter(const QString& text, bool replaceNewlines = false);
};

}  // namespace vorel
