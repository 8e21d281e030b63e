#pragma once

#include "core/ui/creator_routes.h"

// The navigator routes of the world-info pages (masks, prompts, knowledge and event books). A
// route names one page; whoever opens the page and whoever registers it use the same constant.
namespace vorel::routes {

inline constexpr const char* kMaskList = kCreatorMasks;
inline constexpr const char* kKnowledgeBooks = "/settings/knowledge";
inline constexpr const char* kPromptSettings = kCreatorCustomPrompts;
inline constexpr const char* kInjectedPrompts = kCreatorInjectedPrompts;
inline constexpr const char* kEventBooks = "/settings/eventbooks";
// The same event-book library, as the floating creator panel opens it in its own navigator.
inline constexpr const char* kCreatorEventBooks = "/creator/eventbook";

}  // namespace vorel::routes
