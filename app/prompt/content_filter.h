#pragma once

#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// Reduces a message or a search query to the plain words the full-text memory index stores:
// no status bars, thinking blocks or tags; only CJK ideographs, ASCII letters and digits and single
// blanks. Punctuation and symbols vanish without leaving a blank.
class VOREL_EXPORT ContentFilter final {
public:
    ContentFilter() = delete;
    [[nodiscard]] static QString filterForIndexing(const QString& text);
};

}  // namespace vorel
