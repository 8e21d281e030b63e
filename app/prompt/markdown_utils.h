#pragma once

#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

class VOREL_EXPORT MarkdownUtils final {
public:
    MarkdownUtils() = delete;

    // Unwraps Markdown code fences so that the JSON a model wrapped in them can be decoded: every
    // complete "```" fence is replaced by its content (a known language word after the opening
    // backticks and the white space up to the line break are dropped), then the whole text is
    // trimmed. A text without a complete fence is only trimmed.
    [[nodiscard]] static QString cleanCodeBlocks(const QString& text);
};

}  // namespace vorel
