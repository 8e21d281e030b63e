#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vorel {

// The keys of the prompt template catalogue. A key names the template's accessor on PromptTemplates
// and is the key of the user's override in the custom prompts map. The first 32 are editable, in the
// order the prompt template settings page lists them; voicePrompt is not.
enum class PromptKey {
    rolePlaySystem,
    roleSettings,
    personalityPrompt,
    scenarioPrompt,
    eventDescriptionPrompt,
    eventCompletePrompt,
    messageExamplePrompt,
    postHistoryInstructionsPrompt,
    maskSettings,
    memoryExtractorPrompt,
    characterInfoExtractorPrompt,
    memoryPrompt,
    suggestedRepliesPrompt,
    titlePrompt,
    knowledgeBasePrompt,
    historySummaryPrompt,
    groupChatSystem,
    translatePrompt,
    persistentMemoryPrompt,
    momentsGeneratorPrompt,
    momentsCommentReplyPrompt,
    storyContinuationPrompt,
    storySingleRewritePrompt,
    storySubsequentRewritePrompt,
    storyEndingPrompt,
    chatRewritePrompt,
    imageContextSummaryPrompt,
    imageToCharacterPrompt,
    roleUpdateAISystemPrompt,
    livePageGeneratorPrompt,
    livePageModifierPrompt,
    notebookAutoLoadPrompt,
    voicePrompt,
};

inline constexpr int kPromptKeyCount = int(PromptKey::voicePrompt) + 1;

// The key's name, e.g. "rolePlaySystem".
VOREL_EXPORT QString promptKeyName(PromptKey key);
VOREL_EXPORT std::optional<PromptKey> promptKeyFromName(const QString& name);
// Every key but voicePrompt can be overridden by the user.
VOREL_EXPORT bool isEditablePromptKey(PromptKey key);
// The 32 editable keys in settings-page order.
VOREL_EXPORT QList<PromptKey> editablePromptKeys();

}  // namespace vorel
