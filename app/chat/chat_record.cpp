/*
 * Assembles the JSON record of a new conversation from the choices handed in, with the id and
 * creation time supplied by the caller. The builder derives the title and, outside groups, an
 * opening message, then writes the keys in a fixed sequence, taking display values from the stored
 * defaults. Group and single chats differ in title, greeting, participants, display ratio and
 * long-term memory.
 */
#include "chat/chat_record.h"

#include "chat/display_settings.h"
#include "core/l10n.h"
#include "prompt/prompt_templates.h"

namespace vorel {

namespace {

// Null, a list or a text also counts as empty, so callers may pass a value of any kind.
bool isEmptyMap(const Json& m) { return !m.is_object() || m.empty(); }

// The display keys a new record carries after the participants, in their stored order.
const std::vector<std::string>& newDisplayKeys() {
    // Built once, on the first call; the 41 keys are then shared by reference.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k{"font_size"};
        for (const char* who : {"user", "role"}) {
            k.push_back(std::string(who) + "_bubble_color");
            k.push_back(std::string(who) + "_bubble_opacity");
        }
        k.insert(k.end(), {"use_custom_user_bubble_color", "use_custom_role_bubble_color"});
        for (const char* who : {"user", "role"}) {
            k.push_back(std::string(who) + "_text_color");
            k.push_back(std::string(who) + "_text_opacity");
        }
        k.insert(k.end(), {"use_custom_user_text_color", "use_custom_role_text_color"});
        for (const char* who : {"user", "role"}) {
            k.push_back(std::string(who) + "_italic_text_color");
            k.push_back(std::string(who) + "_bold_text_color");
            k.push_back(std::string("use_custom_") + who + "_italic_text_color");
            k.push_back(std::string("use_custom_") + who + "_bold_text_color");
        }
        // Here the part is the outer loop: both blockquote colours and their two switches come
        // before the nickname ones.
        for (const char* part : {"blockquote", "nickname"}) {
            k.push_back(std::string("user_") + part + "_background_color");
            k.push_back(std::string("role_") + part + "_background_color");
            k.push_back(std::string("use_custom_user_") + part + "_background_color");
            k.push_back(std::string("use_custom_role_") + part + "_background_color");
        }
        for (const char* who : {"user", "role"})
            for (const char* style : {"normal", "italic", "bold"})
                k.push_back(std::string(who) + "_" + style + "_text_font");
        // A second pass, because the six font switches follow all six font keys.
        for (const char* who : {"user", "role"})
            for (const char* style : {"normal", "italic", "bold"})
                k.push_back(std::string("use_custom_") + who + "_" + style + "_text_font");
        return k;
    }();
    return keys;
}

}  // namespace

Json ChatRecord::defaultPinnedButtons() {
    return Json::array({"feedback", "search", "prompts", "eventbook", "share", "management"});
}

QString ChatRecord::titleFor(bool group, const Json& roles, const Json& mask) {
    QString title;
    const int found = roles.is_array() ? int(roles.size()) : 0;
    // A group none of whose roles were found takes the other branch, skips both names there and
    // ends with the fallback title.
    if (group && found > 0) {
        title = pickText("[群] ", "[Group] ");
        // Three roles give "[Group] Group chat with 3 people", two give "[Group] A & B", and a
        // single found role gives "[Group] A".
        if (found >= 3) {
            title += pickText(QStringLiteral("等%1人群聊"), QStringLiteral("Group chat with %1 people")).arg(found);
        } else {
            QStringList names;
            for (const auto& r : roles) names << jsonText(r, "name");
            title += names.join(QStringLiteral(" & "));
        }
    } else {
        if (!group && found > 0) title = jsonText(roles[0], "name");
        if (!group && !isEmptyMap(mask)) {
            // The separator needs a name before it: a nameless role with the mask Bob gives "Bob",
            // not " & Bob".
            if (!title.isEmpty()) title += QStringLiteral(" & ");
            title += jsonText(mask, "name");
        }
    }
    return title.isEmpty() ? pickText("新对话", "New conversation") : title;
}

std::optional<Json> ChatRecord::greetingFor(const Json& role, const Json& mask, bool rolePlay, const QString& now) {
    if (isEmptyMap(role) || !rolePlay) return std::nullopt;
    const QString first = jsonText(role, "first_message");
    if (first.isEmpty()) return std::nullopt;
    TextMap values;
    values.set(QStringLiteral("char"), jsonText(role, "name"));
    // The generic word stands in only when there is no mask at all; otherwise the mask's own name
    // is used.
    values.set(QStringLiteral("user"), isEmptyMap(mask) ? pickText("用户", "User") : jsonText(mask, "name"));
    Json message = Json::object();
    message["role"] = "assistant";
    message["content"] = toStd(PromptTemplates::evalWithTime(first, values));
    message["timestamp"] = toStd(now);
    return message;
}

Json ChatRecord::buildNew(const NewChat& c) {
    // Stays an empty object for a group or when no role was found, which also rules out a greeting
    // below.
    const Json role = (!c.group && c.roles.is_array() && !c.roles.empty()) ? c.roles[0] : Json::object();
    const auto& defaults = c.displayDefaults;
    auto display = [&defaults](const std::string& key) { return DisplaySettings::memberOr(defaults, key); };

    Json r = Json::object();
    r["id"] = toStd(c.id);
    r["title"] = toStd(titleFor(c.group, c.roles, c.mask));
    r["created_at"] = toStd(c.now);
    r["updated_at"] = toStd(c.now);
    Json messages = Json::array();
    if (!c.group)
        if (auto greeting = greetingFor(role, c.mask, c.rolePlay, c.now)) messages.push_back(*greeting);
    r["messages"] = messages;
    r["api"] = c.api;
    r["role_play_enabled"] = c.rolePlay;
    // A group starts with long-term memory off and the full ratio of 100, whatever was asked for.
    r["long_term_memory_enabled"] = c.group ? false : c.longTermMemory;
    r["chat_display_ratio"] = c.group ? 100.0 : double(c.displayRatio);
    r["allow_new_topic"] = c.allowNewTopic;
    r["is_group_chat"] = c.group;
    r["stream_enabled"] = c.stream;
    r["background_opacity"] = display("background_opacity");
    r["auto_extract_memory"] = c.autoExtract;
    r["add_time_to_memory"] = true;
    r["max_memories"] = c.maxMemories;
    for (const char* key : {"show_role_avatar", "show_mask_avatar", "show_role_name", "show_status_bar"})
        r[key] = display(key);
    r["enable_time_prompt"] = c.timePrompt;
    // A group stores a list under "roles" and a mask only if there is one; a single chat has both
    // "role" and "mask", possibly as empty objects.
    if (c.group) {
        r["roles"] = c.roles;
        if (!isEmptyMap(c.mask)) r["mask"] = c.mask;
    } else {
        r["role"] = role;
        r["mask"] = c.mask.is_object() ? c.mask : Json::object();
    }
    if (!c.systemPrompt.isEmpty()) r["system_prompt"] = toStd(c.systemPrompt);
    // Without stored defaults the key is left out, and the switch then reads as its own default,
    // off.
    if (defaults) r["concise_input_mode"] = display("concise_input_mode");
    for (const auto& key : newDisplayKeys()) r[key] = display(key);
    r["pinned_buttons"] = defaultPinnedButtons();
    return r;
}

}  // namespace vorel
