#pragma once

// The routes of the floating creator panel's navigator: every route whose name starts with
// "/creator/" is also a page of the panel. A route names one page; whoever opens the page and
// whoever registers it use the same constant.
namespace vorel::routes {

inline constexpr const char* kCreatorPrefix = "/creator/";
inline constexpr const char* kCreatorShortcut = "/creator/shortcut";
inline constexpr const char* kCreatorCommonTexts = "/creator/common_texts";
inline constexpr const char* kCreatorMasks = "/creator/masks";
inline constexpr const char* kCreatorKnowledge = "/creator/knowledge";
inline constexpr const char* kCreatorCustomPrompts = "/creator/custom_prompts";
inline constexpr const char* kCreatorInjectedPrompts = "/creator/injected_prompts";
inline constexpr const char* kCreatorEventBook = "/creator/eventbook";
inline constexpr const char* kCreatorMcp = "/creator/mcp";
inline constexpr const char* kCreatorLivePage = "/creator/livepage";
inline constexpr const char* kCreatorCloud = "/creator/cloud";
inline constexpr const char* kCreatorNotebook = "/creator/notebook";

}  // namespace vorel::routes
