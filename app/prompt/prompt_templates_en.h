#pragma once

#include "platform/vorel_export.h"
#include "prompt/prompt_key.h"

#include <QString>

namespace vorel {

// The built-in template texts of one language.
class VOREL_EXPORT PromptTemplatesEn final {
public:
    PromptTemplatesEn() = delete;
    [[nodiscard]] static QString text(PromptKey key);
};

}  // namespace vorel
