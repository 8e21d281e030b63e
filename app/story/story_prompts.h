#pragma once

#include "ai/ai_chat_request.h"
#include "core/json.h"
#include "platform/vorel_export.h"
#include "prompt/prompt_key.h"
#include "prompt/prompt_templates.h"
#include "prompt/prompt_values.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vorel {

// What a story generation tells the model: the story context (the variables of the story
// templates, in the order they are replaced), the transcript of the preceding lines, the cast's
// descriptions completed from the role library, the template (the user's override or the built-in
// one) and the request itself. Texts follow the active localization.
class VOREL_EXPORT StoryPrompts final {
public:
    StoryPrompts() = delete;

    static constexpr const char* kDefaultModel = "gpt-4o-mini";
    static constexpr double kTemperature = 0.8;

    // story_title, story_description, story_system_prompt, roles_info, roles_list.
    [[nodiscard]] static ValueMap buildStoryContext(const Json& data, const Json& roleConfigs);

    // The cast entry completed from the library role of the same id: an empty `personality` or
    // `desp` takes the library's, and `note` and `description` go. An entry without `id` comes
    // back as it is; one without a library role unchanged.
    [[nodiscard]] static Json getCompleteRoleInfo(const Json& role, const Json& roleConfigs);
    // "林夏：剑客，性格特点：冷静" / "Lin: A swordsman, Personality: calm" for a completed entry.
    [[nodiscard]] static QString roleInfoLine(const Json& role);

    // The lines before `endIndex`, at most `count` of them, one per line: "name: text", narration
    // as "[旁白]: text" / "[Narration]: text".
    [[nodiscard]] static QString buildContextText(const Json& data, qint64 endIndex, qint64 count);

    // The names of the selected cast ids, in selection order ("未知角色" / "Unknown role" for an
    // id no longer in the cast).
    [[nodiscard]] static QStringList selectedRoleNames(const Json& data, const QStringList& ids);
    // The label under the reader's button: "甲、乙", "甲、乙等4个" / "Ann、Bo and 4 others".
    [[nodiscard]] static QString getSelectedRoleNames(const Json& data, const QStringList& ids);
    // "本次生成仅限以下角色参与：甲、乙" / "This generation is limited to the following roles: …".
    [[nodiscard]] static QString roleRestriction(const QStringList& names);

    // The template of `key`: the user's override with "{{original}}" standing for the built-in
    // text, else the built-in text, read now.
    [[nodiscard]] static QString getPrompt(PromptKey key, const CustomPromptMap& overrides);

    // A system message with the story's own prompt when it has a non-empty one, then the prompt.
    [[nodiscard]] static QList<AIMessage> buildStoryMessages(const Json& data, const QString& prompt);
    // The configuration's chat model (else gpt-4o-mini), temperature 0.8.
    [[nodiscard]] static AIChatRequest buildRequest(const Json& apiConfig, QList<AIMessage> messages);
};

}  // namespace vorel
