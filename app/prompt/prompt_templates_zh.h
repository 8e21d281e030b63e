#pragma once

#include "platform/vorel_export.h"
#include "prompt/prompt_key.h"

#include <QString>

namespace vorel {

// The built-in template texts of one language.
class VOREL_EXPORT PromptTemplatesZh final {
public:
    PromptTemplatesZh() = delete;
    [[nodiscard]] static QString text(PromptKey key);
};

}  // namespace vorel
