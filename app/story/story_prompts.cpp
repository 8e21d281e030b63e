/*
 * Builds the pieces of a story generation request from the story's JSON: template variables, a
 * transcript of earlier lines, role descriptions, and the message list with model and temperature
 * around it. Everything is static and keeps no state, so results depend on the arguments and the
 * current locale. Role data passes through getCompleteRoleInfo before roleInfoLine words it, and
 * the first decides which fields the second finds.
 */
#include "story/story_prompts.h"

#include "core/l10n.h"
#include "story/story_data.h"

namespace vorel {

namespace {

// Used for both languages, so English names are joined as "Ann、Bo" too.
const QString kListSeparator = QStringLiteral("、");

// An entry's value in text form when the key is there and not null.
std::optional<QString> present(const Json& entry, const char* key) {
    // A key with empty text counts as present and gives "", which callers must tell from nullopt
    // themselves.
    if (!jsonMember(entry, key)) return std::nullopt;
    return jsonText(entry, key);
}

}  // namespace

ValueMap StoryPrompts::buildStoryContext(const Json& data, const Json& roleConfigs) {
    QStringList infos;
    QStringList names;
    for (const Json& role : StoryData::roles(data)) {
        // Only the descriptions are completed from the library; the name comes from the story's
        // own entry, so both lists follow the cast's order.
        infos << roleInfoLine(getCompleteRoleInfo(role, roleConfigs));
        names << StoryData::roleName(role);
    }
    ValueMap context;
    context.set(QStringLiteral("story_title"), StoryData::title(data));
    context.set(QStringLiteral("story_description"), StoryData::detail(data));
    const auto prompt = StoryData::text(data, "system_prompt");
    // A story without a system prompt sets an empty PromptValue, which is distinct from a prompt
    // that is empty text.
    context.set(QStringLiteral("story_system_prompt"), prompt ? PromptValue(*prompt) : PromptValue());
    context.set(QStringLiteral("roles_info"), infos.join(QLatin1Char('\n')));
    context.set(QStringLiteral("roles_list"), names.join(kListSeparator));
    return context;
}

Json StoryPrompts::getCompleteRoleInfo(const Json& role, const Json& roleConfigs) {
    if (!role.is_object() || !jsonMember(role, "id")) return role;
    const Json* library = StoryData::findRoleIn(roleConfigs, jsonText(role, "id"));
    if (!library) return role;
    // Works on a copy, so the story does not take over library text.
    Json complete = role;
    for (const char* key : {"personality", "desp"}) {
        const QString own = jsonText(complete, key);
        const QString theirs = jsonText(*library, key);
        // The story's own text wins, and an empty library value adds no key.
        if (own.isEmpty() && !theirs.isEmpty()) complete[key] = toStd(theirs);
    }
    // roleInfoLine prefers `description` and `note` to `desp`, so a leftover note would hide the
    // description just completed. With note "old" and a library `desp` of "A swordsman", the line
    // reads "A swordsman".
    complete.erase("note");
    complete.erase("description");
    return complete;
}

QString StoryPrompts::roleInfoLine(const Json& role) {
    const bool zh = isChineseLocale();
    const QString colon = zh ? QStringLiteral("：") : QStringLiteral(": ");
    QString description;
    // The first key present decides, even if its text is empty.
    for (const char* key : {"description", "note", "desp"}) {
        if (auto value = present(role, key)) {
            description = *value;
            break;
        }
    }
    const QString personality = present(role, "personality").value_or(QString());
    QString line = StoryData::roleName(role);
    if (!description.isEmpty()) line += colon + description;
    if (!personality.isEmpty())
        line += (zh ? QStringLiteral("，性格特点") : QStringLiteral(", Personality")) + colon + personality;
    // Keeps a bare name out of the prompt: "Lin: Role description missing". With only a
    // personality the line is "Lin, Personality: calm".
    if (description.isEmpty() && personality.isEmpty())
        line += colon + pickText("角色描述缺失", "Role description missing");
    return line;
}

QString StoryPrompts::buildContextText(const Json& data, qint64 endIndex, qint64 count) {
    const Json& talks = StoryData::talks(data);
    endIndex = std::clamp<qint64>(endIndex, 0, qint64(talks.size()));
    const qint64 start = std::clamp<qint64>(endIndex - count, 0, endIndex);
    const QString narration = QStringLiteral("[") + pickText("旁白", "Narration") + QStringLiteral("]: ");
    QString text;
    for (qint64 i = start; i < endIndex; ++i) {
        const Json& talk = talks[size_t(i)];
        const QString line = jsonText(talk, "text");
        if (StoryData::isAside(talk))
            text += narration + line + QLatin1Char('\n');
        else
            text +=
                StoryData::roleName(StoryData::speakerOf(data, talk)) + QStringLiteral(": ") + line + QLatin1Char('\n');
    }
    return text;
}

QStringList StoryPrompts::selectedRoleNames(const Json& data, const QStringList& ids) {
    QStringList names;
    for (const QString& id : ids) {
        const Json* role = StoryData::findRole(data, id);
        // An unknown id still yields an entry, so the result has as many names as there are ids.
        names << (role ? StoryData::roleName(*role) : pickText("未知角色", "Unknown role"));
    }
    return names;
}

QString StoryPrompts::getSelectedRoleNames(const Json& data, const QStringList& ids) {
    const QStringList names = selectedRoleNames(data, ids);
    // One or two names are shown in full, and an empty selection gives an empty label.
    if (names.size() < 3) return names.join(kListSeparator);
    const QString firstTwo = names.mid(0, 2).join(kListSeparator);
    const QString total = QString::number(ids.size());
    return isChineseLocale() ? firstTwo + QStringLiteral("等") + total + QStringLiteral("个")
                             : firstTwo + QStringLiteral(" and ") + total + QStringLiteral(" others");
}

// An empty list gives the introduction with nothing after it, so whether there is a restriction at
// all is the caller's decision.
QString StoryPrompts::roleRestriction(const QStringList& names) {
    return pickText("本次生成仅限以下角色参与：", "This generation is limited to the following roles: ") +
           names.join(kListSeparator);
}

QString StoryPrompts::getPrompt(PromptKey key, const CustomPromptMap& overrides) {
    return PromptTemplates::withOverride(key, overrides);
}

QList<AIMessage> StoryPrompts::buildStoryMessages(const Json& data, const QString& prompt) {
    QList<AIMessage> messages;
    // The system message has to come first; an empty one is left out rather than sent.
    if (const auto system = StoryData::text(data, "system_prompt"); system && !system->isEmpty())
        messages << AIMessage{AIMessageRole::system, *system, std::nullopt};
    messages << AIMessage{AIMessageRole::user, prompt, std::nullopt};
    return messages;
}

AIChatRequest StoryPrompts::buildRequest(const Json& apiConfig, QList<AIMessage> messages) {
    AIChatRequest request;
    request.model =
        jsonMember(apiConfig, "chatModel") ? jsonText(apiConfig, "chatModel") : QString::fromLatin1(kDefaultModel);
    request.messages = std::move(messages);
    // The same for each request built here; apiConfig is not asked for it.
    request.temperature = kTemperature;
    return request;
}

}  // namespace vorel
