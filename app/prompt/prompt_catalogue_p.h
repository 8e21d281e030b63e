#pragma once

#include "prompt/prompt_key.h"

#include <QString>
#include <array>

namespace vorel {

// The texts of one language, converted once on first use. Raw gives the UTF-8 literal of a key.
template <const char* (*Raw)(PromptKey)>
const QString& cachedCatalogueText(PromptKey key) {
    static const auto texts = [] {
        std::array<QString, kPromptKeyCount> all;
        for (int i = 0; i < kPromptKeyCount; ++i) all[size_t(i)] = QString::fromUtf8(Raw(PromptKey(i)));
        return all;
    }();
    return texts[size_t(key)];
}

}  // namespace vorel
