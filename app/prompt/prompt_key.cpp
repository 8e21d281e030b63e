/*
 * Translates between prompt keys and their text names through one table indexed by the enum value,
 * and tells which keys a user may override.
 */
#include "prompt/prompt_key.h"

#include <array>

namespace vorel {

namespace {

// The order must match PromptKey, since the enum value is the index: scenarioPrompt has value 3
// and reads the fourth entry. A surplus entry fails to compile, while a missing one would leave a
// null pointer at the end.
constexpr std::array<const char*, kPromptKeyCount> kKeyNames = {
    "rolePlaySystem",
    "roleSettings",
    "personalityPrompt",
    "scenarioPrompt",
    "eventDescriptionPrompt",
    "eventCompletePrompt",
    "messageExamplePrompt",
    "postHistoryInstructionsPrompt",
    "maskSettings",
    "memoryExtractorPrompt",
    "characterInfoExtractorPrompt",
    "memoryPrompt",
    "suggestedRepliesPrompt",
    "titlePrompt",
    "knowledgeBasePrompt",
    "historySummaryPrompt",
    "groupChatSystem",
    "translatePrompt",
    "persistentMemoryPrompt",
    "momentsGeneratorPrompt",
    "momentsCommentReplyPrompt",
    "storyContinuationPrompt",
    "storySingleRewritePrompt",
    "storySubsequentRewritePrompt",
    "storyEndingPrompt",
    "chatRewritePrompt",
    "imageContextSummaryPrompt",
    "imageToCharacterPrompt",
    "roleUpdateAISystemPrompt",
    "livePageGeneratorPrompt",
    "livePageModifierPrompt",
    "notebookAutoLoadPrompt",
    "voicePrompt",
};

}  // namespace

QString promptKeyName(PromptKey key) { return QString::fromLatin1(kKeyNames[size_t(key)]); }

std::optional<PromptKey> promptKeyFromName(const QString& name) {
    // A linear scan with an exact, case-sensitive comparison: "titlePrompt" gives the key,
    // "TitlePrompt" falls through to nullopt.
    for (int i = 0; i < kPromptKeyCount; ++i)
        if (name == QLatin1String(kKeyNames[size_t(i)])) return PromptKey(i);
    return std::nullopt;
}

bool isEditablePromptKey(PromptKey key) { return key != PromptKey::voicePrompt; }

QList<PromptKey> editablePromptKeys() {
    QList<PromptKey> keys;
    for (int i = 0; i < kPromptKeyCount; ++i)
        if (isEditablePromptKey(PromptKey(i))) keys << PromptKey(i);
    return keys;
}

}  // namespace vorel
