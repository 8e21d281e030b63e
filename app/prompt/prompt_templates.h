#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "prompt/prompt_key.h"
#include "prompt/prompt_values.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <functional>

namespace vorel {

enum class PromptLanguage { en, zh };

// The user's template overrides: template key name → replacement text.
using CustomPromptMap = QMap<QString, QString>;

// The prompt template catalogue and the double-brace template language.
//
// Placeholders are "{{key}}"; "{{#key}}…{{/key}}" keeps its body when key is true,
// "{{^key}}…{{/key}}" when it is not; "year", "month", "day", "hour", "minute" and "second" are
// filled from the local clock by the *WithTime forms. There is no escaping and no iteration.
//
// The catalogue follows the UI language: English when it is English, Chinese otherwise. The chosen
// set is cached for the process; the localization service calls clearCache() when the user switches
// language, so the next read chooses again.
class VOREL_EXPORT PromptTemplates final {
public:
    // Stands, inside an override, for the built-in text it replaces.
    static inline const QString kOriginalPlaceholder = QStringLiteral("{{original}}");

    PromptTemplates() = delete;

    // Replaces every "{{key}}" of each entry, in map order, by its value taken verbatim.
    [[nodiscard]] static QString eval(const QString& tpl, const TextMap& values);
    // The same with the six time variables placed first (a caller's time key overrides the value).
    [[nodiscard]] static QString evalWithTime(const QString& tpl, const TextMap& values);
    // Sections first (positive, then inverted), then plain keys with the values' text forms.
    [[nodiscard]] static QString evalWithConditions(const QString& tpl, const ValueMap& values);
    [[nodiscard]] static QString evalWithConditionsAndTime(const QString& tpl, const ValueMap& values);

    // year, month, day, hour, minute, second of the local time now, decimal without leading zeros.
    [[nodiscard]] static TextMap getTimeVariables();
    [[nodiscard]] static TextMap timeVariablesAt(const QDateTime& localTime);

    // The built-in text of a key in the current language, or in the given one.
    [[nodiscard]] static QString text(PromptKey key);
    [[nodiscard]] static QString builtIn(PromptKey key, PromptLanguage language);
    // The current template language, choosing it when none is cached.
    [[nodiscard]] static PromptLanguage currentLanguage();
    // Forgets the chosen language; the next read chooses it again from the UI language.
    static void clearCache();

    // The text a prompt is built from when the user may have overridden the key: the override with
    // every "{{original}}" replaced by the built-in text, or the built-in text when there is none.
    [[nodiscard]] static QString withOverride(PromptKey key, const CustomPromptMap& overrides);
    // For features that take an override as it is: the override, else the built-in text.
    [[nodiscard]] static QString overrideOrBuiltIn(PromptKey key, const CustomPromptMap& overrides);
    // Reads a decoded custom-prompts object; members that are not texts are left out.
    [[nodiscard]] static CustomPromptMap overridesFromJson(const Json& object);

    // Hooks for the host and for tests: where "now" and the UI language come from. An empty
    // function restores the default (the system clock; isChineseLocale()).
    static void setClock(std::function<QDateTime()> now);
    static void setLanguageProbe(std::function<bool()> isChinese);

    // One accessor per catalogue key, each in the current language.
    static QString rolePlaySystem() { return text(PromptKey::rolePlaySystem); }
    static QString roleSettings() { return text(PromptKey::roleSettings); }
    static QString personalityPrompt() { return text(PromptKey::personalityPrompt); }
    static QString scenarioPrompt() { return text(PromptKey::scenarioPrompt); }
    static QString eventDescriptionPrompt() { return text(PromptKey::eventDescriptionPrompt); }
    static QString eventCompletePrompt() { return text(PromptKey::eventCompletePrompt); }
    static QString messageExamplePrompt() { return text(PromptKey::messageExamplePrompt); }
    static QString postHistoryInstructionsPrompt() { return text(PromptKey::postHistoryInstructionsPrompt); }
    static QString maskSettings() { return text(PromptKey::maskSettings); }
    static QString memoryExtractorPrompt() { return text(PromptKey::memoryExtractorPrompt); }
    static QString characterInfoExtractorPrompt() { return text(PromptKey::characterInfoExtractorPrompt); }
    static QString memoryPrompt() { return text(PromptKey::memoryPrompt); }
    static QString suggestedRepliesPrompt() { return text(PromptKey::suggestedRepliesPrompt); }
    static QString titlePrompt() { return text(PromptKey::titlePrompt); }
    static QString knowledgeBasePrompt() { return text(PromptKey::knowledgeBasePrompt); }
    static QString historySummaryPrompt() { return text(PromptKey::historySummaryPrompt); }
    static QString groupChatSystem() { return text(PromptKey::groupChatSystem); }
    static QString translatePrompt() { return text(PromptKey::translatePrompt); }
    static QString persistentMemoryPrompt() { return text(PromptKey::persistentMemoryPrompt); }
    static QString momentsGeneratorPrompt() { return text(PromptKey::momentsGeneratorPrompt); }
    static QString momentsCommentReplyPrompt() { return text(PromptKey::momentsCommentReplyPrompt); }
    static QString storyContinuationPrompt() { return text(PromptKey::storyContinuationPrompt); }
    static QString storySingleRewritePrompt() { return text(PromptKey::storySingleRewritePrompt); }
    static QString storySubsequentRewritePrompt() { return text(PromptKey::storySubsequentRewritePrompt); }
    static QString storyEndingPrompt() { return text(PromptKey::storyEndingPrompt); }
    static QString chatRewritePrompt() { return text(PromptKey::chatRewritePrompt); }
    static QString imageContextSummaryPrompt() { return text(PromptKey::imageContextSummaryPrompt); }
    static QString imageToCharacterPrompt() { return text(PromptKey::imageToCharacterPrompt); }
    static QString roleUpdateAISystemPrompt() { return text(PromptKey::roleUpdateAISystemPrompt); }
    static QString livePageGeneratorPrompt() { return text(PromptKey::livePageGeneratorPrompt); }
    static QString livePageModifierPrompt() { return text(PromptKey::livePageModifierPrompt); }
    static QString notebookAutoLoadPrompt() { return text(PromptKey::notebookAutoLoadPrompt); }
    static QString voicePrompt() { return text(PromptKey::voicePrompt); }
};

}  // namespace vorel
