/*
 * Turns the text id of a chat action into its title, tooltip, icons and route, tells whether a
 * chat record allows the action, and builds the arguments for the page it opens. One constant
 * table carries the texts and icons, a second one the routes, and fixed lists give the orders and
 * default pins, so a new action has to be entered in several places. The argument builders only
 * read the record: they pick out members, fill gaps with defaults and pass nested JSON on as
 * compact text in a QVariantMap. No state is kept apart from constants built on first use.
 */
#include "chat/ui/chat_actions.h"

#include "ai/ai_service_factory.h"
#include "chat/chat_switches.h"
#include "chat/ui/chat_routes.h"
#include "core/l10n.h"

#include <QStringList>

namespace vorel {

namespace {

using Id = ChatActionId;

// Texts come in Chinese and English pairs for pickText. tooltip() tests only tipZh, so the two
// tips must be set together or both be null.
struct Entry {
    const char* id;
    const char* titleZh;
    const char* titleEn;
    const char* tipZh;  // null: the menu title
    const char* tipEn;
    PaintedIcon icon;
};

// One row per action: the menu title, the app-bar tooltip where it differs, the icon.
constexpr Entry kEntries[] = {
    {Id::feedback, "反馈", "Feedback", "反馈不适/冒犯内容", "Feedback", PaintedIcon::feedback},
    {Id::search, "搜索", "Search", "搜索消息", "Search message", PaintedIcon::search},
    {Id::prompts, "提示词注入", "Prompt Injection", "提示词注入", "Prompt injection", PaintedIcon::sparkle},
    {Id::livepage, "LivePage", "LivePage", nullptr, nullptr, PaintedIcon::puzzle},
    {Id::eventbook, "事件书设置", "Event Book Management", "事件书管理", "Event Book Management",
     PaintedIcon::bookmarkBook},
    {Id::notebook, "记事本管理", "Notebook Management", nullptr, nullptr, PaintedIcon::notes},
    {Id::memory, "长期记忆", "Memory Management", "长期记忆管理", "Memory Management", PaintedIcon::book},
    {Id::voice, "语音通话", "Voice Call", nullptr, nullptr, PaintedIcon::call},
    {Id::share, "分享聊天", "Share Chat", nullptr, nullptr, PaintedIcon::share},
    {Id::newtopic, "新话题", "New Topic", nullptr, nullptr, PaintedIcon::plus},
    {Id::management, "对话管理", "Chat Management", nullptr, nullptr, PaintedIcon::settings},
    {Id::debug, "上下文和推理日志", "Context & Log", "上下文和推理日志", "Context and Reasoning Log", PaintedIcon::bug},
    {Id::autospeech, "自动语音播放", "Auto Speech", nullptr, nullptr, PaintedIcon::volume},
    {Id::toolTest, "工具测试", "Tool Test", nullptr, nullptr, PaintedIcon::wrench},
};

// The pointer leads into the constant table and so stays valid. An id without a row, such as
// abort_request, gives null.
const Entry* entryFor(const QString& id) {
    for (const Entry& e : kEntries)
        if (id == QLatin1String(e.id)) return &e;
    return nullptr;
}

// The second lookup is dereferenced unchecked, so kEntries must keep its management row.
const Entry& entryOrManagement(const QString& id) {
    if (const Entry* e = entryFor(id)) return *e;
    return *entryFor(QLatin1String(Id::management));
}

QStringList ids(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* id : list) out << QLatin1String(id);
    return out;
}

// False for a missing member, a value that is not a string, and "".
bool nonEmptyText(const Json& map, const char* key) {
    const Json* value = jsonMember(map, key);
    return value && value->is_string() && !value->get<std::string>().empty();
}

// Only strings, arrays and objects can be empty here; a number or boolean counts as filled, even 0
// or false.
bool nonEmpty(const Json& map, const char* key) {
    const Json* value = jsonMember(map, key);
    if (!value) return false;
    if (value->is_string()) return !value->get<std::string>().empty();
    if (value->is_array() || value->is_object()) return !value->empty();
    return true;
}

// Lets callers chain lookups without null checks. The result refers either into `record`, which
// must outlive it, or to the one shared empty object, which is static so that the reference stays
// valid.
const Json& member(const Json& record, const char* key) {
    static const Json none = Json::object();
    const Json* value = jsonMember(record, key);
    return value && value->is_object() ? *value : none;
}

// Both halves are required: a speech model in `api` and non-empty language parameters in `role`.
bool speechAvailable(const Json& record) {
    return nonEmptyText(member(record, "api"), "speechModel") && nonEmpty(member(record, "role"), "language_params");
}

// A name of the record's role or mask, or the fallback when it has none.
QString nameOf(const Json& record, const char* key, const QString& fallback) {
    const QString name = jsonText(member(record, key), "name");
    return name.isEmpty() ? fallback : name;
}

// `key` names the colour member and is also the stem of its flag: user_bubble_color is switched by
// use_custom_user_bubble_color.
struct Colour {
    const char* key;
    quint32 fallback;
};

// The top byte is alpha, so all three defaults are opaque.
constexpr quint32 kBlack = 0xFF000000u;
constexpr quint32 kBlue = 0xFF2196F3u;
constexpr quint32 kWhite = 0xFFFFFFFFu;

// The ten colours the share preview draws with; the search page also takes the nickname colours.
constexpr Colour kShareColours[] = {
    {"user_bubble_color", kBlack},
    {"role_bubble_color", kBlue},
    {"user_text_color", kWhite},
    {"role_text_color", kWhite},
    {"user_italic_text_color", kWhite},
    {"user_bold_text_color", kWhite},
    {"role_italic_text_color", kWhite},
    {"role_bold_text_color", kWhite},
    {"user_blockquote_background_color", kBlack},
    {"role_blockquote_background_color", kBlack},
};
constexpr Colour kNicknameColours[] = {
    {"user_nickname_background_color", kBlack},
    {"role_nickname_background_color", kBlack},
};

// The colour of a switched-on flag: the stored integer, else the default.
qint64 colourOf(const Json& record, const Colour& colour) {
    // The mask keeps the low 32 bits, so a colour stored as a signed number comes out unsigned:
    // -16777216 becomes 4278190080, which is 0xFF000000. A double holds such values exactly.
    const Json* value = jsonMember(record, colour.key);
    if (value && value->is_number()) return qint64(value->get<double>()) & 0xFFFFFFFFLL;
    return qint64(colour.fallback);
}

// Only a JSON true switches a colour on; a missing flag, the number 1 or the text "true" counts as
// off.
bool flagOn(const Json& record, const Colour& colour) {
    const std::string flag = std::string("use_custom_") + colour.key;
    const Json* value = jsonMember(record, flag.c_str());
    return value && value->is_boolean() && value->get<bool>();
}

QString recordText(const Json& record) { return dumpCompact(record.is_object() ? record : Json::object()); }

}  // namespace

const QStringList& ChatActionId::rowOrder() {
    // Built once, on the first call, and then shared by reference. Leaving tool_test out is what
    // makes hasButton() refuse it.
    static const QStringList order = ids({feedback, search, prompts, livepage, eventbook, notebook, memory, voice,
                                          newtopic, share, management, debug, autospeech});
    return order;
}

// An id listed here without a row in kEntries would appear under the management title and icon.
const QStringList& ChatActionId::menuOrder() {
    static const QStringList order = ids({management, newtopic, search, prompts, livepage, eventbook, notebook, memory,
                                          voice, autospeech, share, feedback, debug, toolTest});
    return order;
}

const QStringList& ChatActionId::defaultPins() {
    static const QStringList pins = ids({feedback, search, prompts, eventbook, share, management});
    return pins;
}

QString ChatActionId::title(const QString& id) {
    const Entry& e = entryOrManagement(id);
    return pickText(e.titleZh, e.titleEn);
}

// Auto speech is answered before the table because its icon shows the current state, whereas its
// tooltip names what a press will do.
PaintedIcon ChatActionId::menuIcon(const QString& id, bool autoSpeechOn) {
    if (id == QLatin1String(autospeech)) return autoSpeechOn ? PaintedIcon::volume : PaintedIcon::volumeOff;
    return entryOrManagement(id).icon;
}

QString ChatActionId::tooltip(const QString& id, bool autoSpeechOn) {
    if (id == QLatin1String(autospeech))
        return autoSpeechOn ? pickText("关闭自动语音播放", "Auto Speech Off") : pickText("开启自动语音播放", "Auto Speech On");
    const Entry& e = entryOrManagement(id);
    return e.tipZh ? pickText(e.tipZh, e.tipEn) : pickText(e.titleZh, e.titleEn);
}

PaintedIcon ChatActionId::barIcon(const QString& id, bool autoSpeechOn) {
    // The row's share button shows the chats picture rather than the menu's share arrow.
    if (id == QLatin1String(share)) return PaintedIcon::chatBubble;
    return menuIcon(id, autoSpeechOn);
}

bool ChatActionId::hasButton(const QString& id) { return rowOrder().contains(id); }

// Voice needs everything auto speech needs plus a recognition model, so a record that allows voice
// also allows auto speech. Whether the target page exists is not checked here;
// ChatDetailPage::isActionOffered adds that.
bool ChatActionId::conditionHolds(const QString& id, const Json& record) {
    if (id == QLatin1String(memory)) return isOn(record, chat_switches::longTermMemory);
    if (id == QLatin1String(voice)) return speechAvailable(record) && nonEmptyText(member(record, "api"), "asrModel");
    if (id == QLatin1String(autospeech)) return speechAvailable(record);
    if (id == QLatin1String(toolTest)) return AIServiceFactory::isAgentMode(member(record, "api"));
    return true;
}

// Event book and management are listed although ChatDetailPage::runAction opens them through
// methods of their own: their routes still decide whether they are offered.
const char* ChatActionId::route(const QString& id) {
    static const std::pair<const char*, const char*> routesOf[] = {
        {search, routes::kChatSearch},        {eventbook, routes::kChatEventBook}, {notebook, routes::kChatNotebook},
        {memory, routes::kChatMemory},        {voice, routes::kVoiceCall},         {share, routes::kSharePreview},
        {management, routes::kChatManagement}, {debug, routes::kContextDebug},     {toolTest, routes::kToolTest},
    };
    for (const auto& [action, route] : routesOf)
        if (id == QLatin1String(action)) return route;
    return nullptr;
}

// ---- argument maps ----

QVariantMap ChatActionArgs::search(const Json& record) {
    namespace a = routes::args;
    QVariantMap args;
    args.insert(QLatin1String(a::kChatId), jsonText(record, "id"));
    args.insert(QLatin1String(a::kRoleName), nameOf(record, "role", pickText("助手", "Assistant")));
    args.insert(QLatin1String(a::kUserName), nameOf(record, "mask", pickText("用户", "User")));
    args.insert(QLatin1String(a::kRoleId), jsonText(member(record, "role"), "id"));
    Json display = Json::object();
    // With use_custom_role_bubble_color true and no stored colour, the display gets the flag and
    // role_bubble_color 4280391411 (0xFF2196F3). With the flag false only the flag goes over, and
    // with no flag neither does.
    auto add = [&](const Colour& colour) {
        const std::string flag = std::string("use_custom_") + colour.key;
        // Each flag goes over as stored; a colour only while its flag is on.
        if (const Json* stored = jsonMember(record, flag.c_str())) display[flag] = *stored;
        if (flagOn(record, colour)) display[colour.key] = colourOf(record, colour);
    };
    for (const Colour& colour : kShareColours) add(colour);
    for (const Colour& colour : kNicknameColours) add(colour);
    // These have no default: a key absent from the record is absent from the display text too.
    for (const char* key : {"user_bubble_opacity", "role_bubble_opacity", "user_text_opacity", "role_text_opacity",
                            "font_size"})
        if (const Json* stored = jsonMember(record, key)) display[key] = *stored;
    args.insert(QLatin1String(a::kDisplay), dumpCompact(display));
    return args;
}

QVariantMap ChatActionArgs::share(const Json& record, int pageSize) {
    namespace a = routes::args;
    QVariantMap args;
    args.insert(QLatin1String(a::kChatId), jsonText(record, "id"));
    const QString roleId = jsonText(member(record, "role"), "id");
    if (jsonMember(record, "role") && !roleId.isEmpty()) args.insert(QLatin1String(a::kRoleId), roleId);
    args.insert(QLatin1String(a::kPageSize), pageSize);
    // Only a number is taken; a missing size or one stored as text gives 16.
    const Json* font = jsonMember(record, "font_size");
    args.insert(QLatin1String(a::kFontSize), font && font->is_number() ? font->get<double>() : 16.0);
    Json display = Json::object();
    for (const Colour& colour : kShareColours) {
        // Unlike search(), which copies flags as stored, this writes a real boolean for every
        // colour, so an absent or mistyped flag arrives as false.
        const bool on = flagOn(record, colour);
        display[std::string("use_custom_") + colour.key] = on;
        if (on) display[colour.key] = colourOf(record, colour);
    }
    args.insert(QLatin1String(a::kDisplay), dumpCompact(display));
    return args;
}

QVariantMap ChatActionArgs::chat(const Json& record) {
    return {{QLatin1String(routes::args::kChatId), jsonText(record, "id")}};
}

QVariantMap ChatActionArgs::record(const Json& record) {
    // The record is const, so the messages are dropped from a copy. A record that is not an object
    // is replaced by an empty one first, because erasing by key needs an object.
    Json copy = record.is_object() ? record : Json::object();
    copy.erase("messages");
    return {{QLatin1String(routes::kChatRecordArgument), recordText(copy)}};
}

QVariantMap ChatActionArgs::voice(const Json& record) {
    // The class name is needed in this call: the parameter `record` hides the method of that name.
    QVariantMap args = ChatActionArgs::record(record);
    args.insert(QLatin1String(routes::args::kApi), recordText(member(record, "api")));
    return args;
}

QVariantMap ChatActionArgs::toolTest(const Json& record) {
    QVariantMap args = chat(record);
    args.insert(QLatin1String(routes::args::kApi), recordText(member(record, "api")));
    return args;
}

// `pageSize` matters only to share. An id without a branch, debug among them, gets an empty map.
QVariantMap ChatActionArgs::forAction(const QString& id, const Json& record, int pageSize) {
    if (id == QLatin1String(Id::search)) return search(record);
    if (id == QLatin1String(Id::share)) return share(record, pageSize);
    if (id == QLatin1String(Id::memory) || id == QLatin1String(Id::notebook)) return chat(record);
    if (id == QLatin1String(Id::eventbook) || id == QLatin1String(Id::management)) return ChatActionArgs::record(record);
    if (id == QLatin1String(Id::voice)) return voice(record);
    if (id == QLatin1String(Id::toolTest)) return toolTest(record);
    return {};
}

}  // namespace vorel
