/*
 * Turns a group chat into the message list sent to the model for one answering role. The fixed
 * system entries come first: time, group rules, then the role's personality and the chat's own
 * prompt when set. The conversation follows as a single system entry of labelled lines, closed by
 * a user entry that cues the role. Nothing is stored between calls; the result depends on the
 * inputs, the built-in templates and the time handed in.
 */
#include "chat/group/group_context_builder.h"

#include "prompt/prompt_templates.h"
#include "prompt/think_tag_filter.h"

#include <QStringList>
#include <vector>

namespace vorel {
namespace {

Json entry(const char* role, const QString& content) { return Json{{"role", role}, {"content", toStd(content)}}; }

// evalWithTime at the handed-in time: the six time variables first, the caller's values after.
QString evalAt(const QString& tpl, const TextMap& values, const QDateTime& now) {
    TextMap all = PromptTemplates::timeVariablesAt(now);
    for (const auto& [key, value] : values) all.set(key, value);
    return PromptTemplates::eval(tpl, all);
}

// The user's own text for a template when stored (even empty), else the built-in one.
QString templateText(const Json& custom, const char* name, PromptKey key, bool chinese) {
    // A stored value that is not a string counts as absent and falls through to the built-in text.
    if (custom.is_object()) {
        const auto it = custom.find(name);
        if (it != custom.end() && it->is_string()) return toQ(it->get<std::string>());
    }
    return PromptTemplates::builtIn(key, chinese ? PromptLanguage::zh : PromptLanguage::en);
}

// Takes a pointer so that a failed member lookup can be passed straight in.
bool isNonEmptyMap(const Json* value) { return value && value->is_object() && !value->empty(); }

}  // namespace

QString GroupContextBuilder::userLabel(const Json& message, const Json& record, bool chinese) {
    // The message's own mask wins over the record's, so older lines keep their label after the
    // chat's mask changes.
    if (const Json* own = jsonMember(message, "user_mask")) return jsonAsText(*own);
    const Json* mask = jsonMember(record, "mask");
    if (isNonEmptyMap(mask) && jsonMember(*mask, "name")) return jsonText(*mask, "name");
    return chinese ? QStringLiteral("用户") : QStringLiteral("User");
}

Json GroupContextBuilder::build(const Inputs& in) {
    const QString name = jsonText(in.role, "name", QStringLiteral("AI"));
    Json out = Json::array();

    const QString time = in.now.toString(in.chinese ? QStringLiteral("yyyy年MM月dd日HH点") : QStringLiteral("yyyy/MM/dd HH:mm"));
    out.push_back(entry("system", (in.chinese ? QStringLiteral("当前时间: ") : QStringLiteral("Current time: ")) + time));

    // The answering role is listed too. Two roles give "A:cook", a line "===", then "B:guard".
    QStringList info;
    if (in.roles.is_array())
        for (const Json& r : in.roles) info << jsonText(r, "name") + u':' + jsonText(r, "desp");
    const QString group = templateText(in.customPrompts, "groupChatSystem", PromptKey::groupChatSystem, in.chinese);
    // Filtering runs after substitution, so thinking text brought in by a name or description is
    // removed as well.
    out.push_back(entry("system", ThinkTagFilter::filter(evalAt(
                                      group,
                                      {{QStringLiteral("char"), name},
                                       {QStringLiteral("user"), in.userName},
                                       {QStringLiteral("roles_info"), info.join(QStringLiteral("\n===\n"))}},
                                      in.now))));

    const QString personality = jsonString(in.role, "personality");
    if (!personality.isEmpty()) {
        const QString tpl = templateText(in.customPrompts, "personalityPrompt", PromptKey::personalityPrompt, in.chinese);
        out.push_back(entry("system", ThinkTagFilter::filter(evalAt(tpl,
                                                                    {{QStringLiteral("personality"), personality},
                                                                     {QStringLiteral("char"), name},
                                                                     {QStringLiteral("user"), in.userName}},
                                                                    in.now))));
    }
    const QString chatPrompt = jsonString(in.record, "system_prompt");
    // Here the stored prompt is itself the template, whereas the personality above is a value
    // placed into one.
    if (!chatPrompt.isEmpty()) {
        out.push_back(entry("system", ThinkTagFilter::filter(evalAt(
                                          chatPrompt, {{QStringLiteral("char"), name}, {QStringLiteral("user"), in.userName}},
                                          in.now))));
    }

    // The window: the newest `historyCount` non-system messages (the answering role's own empty
    // placeholder among them), thinking removed, blank ones left out.
    std::vector<const Json*> window;
    if (in.messages.is_array()) {
        for (const Json& m : in.messages)
            if (m.is_object() && jsonText(m, "role") != QLatin1String("system")) window.push_back(&m);
    }
    // A negative count becomes 0 before the unsigned cast, which would otherwise turn it into a
    // huge window.
    const size_t keep = size_t(std::max(0, in.historyCount));
    // With 25 messages and a count of 20, reading starts at index 5; the comparison keeps the
    // unsigned subtraction from wrapping.
    const size_t from = window.size() > keep ? window.size() - keep : 0;
    QStringList lines;  // oldest first
    for (size_t i = from; i < window.size(); ++i) {
        const Json& m = *window[i];
        const Json* content = jsonMember(m, "content");
        if (!content) continue;
        const QString text = ThinkTagFilter::filter(jsonAsText(*content));
        // Skipped messages have already used their place in the window and no older one moves up:
        // a count of 20 with one empty placeholder yields at most 19 lines.
        if (text.trimmed().isEmpty()) continue;
        const QString role = jsonText(m, "role");
        // Speakers are named in the text because the whole history shares one entry, as in
        // 【Ann（user）】: hi.
        if (role == QLatin1String("user"))
            lines << QStringLiteral("【") + userLabel(m, in.record, in.chinese) + QStringLiteral("（user）】: ") + text;
        else if (role == QLatin1String("assistant"))
            lines << QStringLiteral("【") + jsonText(m, "sender", QStringLiteral("AI")) + QStringLiteral("（assistant）】: ") + text;
        else
            lines << QString();
    }

    // The budget keeps the newest lines: the message being answered matters most.
    qsizetype used = 0;
    qsizetype first = lines.size();
    // Walks from the newest line back, counting UTF-16 units with labels but without separators.
    // For sizes 6, 5, 4 and a budget of 10, the sums 4 and 9 fit and 15 stops the walk, so the
    // last two stay. A line is never cut: if the newest alone exceeds the budget, no history is
    // sent.
    while (first > 0) {
        used += lines[first - 1].size();
        if (used > in.maxTokens) break;
        --first;
    }
    QString history;
    for (qsizetype i = first; i < lines.size(); ++i) {
        // Together with the newline ending each line, this leaves a blank line between speakers.
        if (!history.isEmpty()) history += u'\n';
        history += lines[i] + u'\n';
    }
    if (!history.isEmpty()) {
        out.push_back(entry("system", (in.chinese ? QStringLiteral("角色们的聊天历史: ") : QStringLiteral("Role chat history: ")) +
                                          history.trimmed()));
        // Ends the list on the answering role's label, matching the history's format; without
        // history, the list ends with the system entries.
        out.push_back(entry("user", QStringLiteral("【") + name + QStringLiteral("】: ")));
    }
    return out;
}

}  // namespace vorel
