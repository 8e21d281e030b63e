// Prompt templates follow the UI language: drop the cached set when the language changes.
#include "core/locale_service.h"
#include "prompt/prompt_templates.h"

namespace vorel {
namespace {
const bool kRegistered = [] {
    LocaleService::addLanguageCacheReset([] { PromptTemplates::clearCache(); });
    return true;
}();
}  // namespace
}  // namespace vorel
