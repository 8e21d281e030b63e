/*
 * Assembles the message list a model request carries and decides how much of the conversation, the
 * prompts, the memories and the knowledge goes in. getContextMessages runs its steps in a fixed
 * order over one Build, which gathers a system block, a history and the message to answer;
 * joinContext then strings them together. Steps rely on what earlier ones left in the Build, so
 * they cannot be swapped freely. The budget counts characters of text, not model tokens.
 * loadConversation reads the stored messages backwards and stops once the later steps could not
 * use more.
 */
#include "chat/turn/context_assembler.h"

#include "chat/chat_switches.h"
#include "chat/session/chat_session.h"
#include "chat/session/chat_session_host.h"
#include "chat/turn/chat_context_debug.h"
#include "chat/turn/chat_session_state.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/knowledge_recall.h"
#include "chat/turn/turn_event_progress.h"
#include "chat/turn/turn_regex_rules.h"
#include "core/global_localization_service.h"
#include "core/l10n.h"
#include "prompt/cot_details_filter.h"
#include "prompt/json_text.h"
#include "prompt/prompt_templates.h"
#include "prompt/think_tag_filter.h"
#include "prompt/thinking_log.h"
#include "storage/db/db_service.h"
#include "storage/message_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/notebook_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "worldinfo/memory_service.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <stdexcept>

namespace vorel {

namespace {

// joinContext looks for this marker in the finished entries and puts the recalled knowledge in its
// place.
const QString kKnowledgeSlot = QStringLiteral("{{knowledge_slot}}");
const QString kPostHistoryTemplate = QStringLiteral("{{post_history_instructions}}\n");
// Used when the chat's record has no `persistent_memory_context_count`.
constexpr int kDefaultPersistentMemoryCount = 10;

bool chineseTexts() { return T::current()->localeName() == QLatin1String("zh"); }

// A stored value that is neither absent nor of the type the context needs ends the build.
[[noreturn]] void wrongType(const char* what) {
    throw std::runtime_error(
        (pickText("存储的值类型错误: ", "A stored value has the wrong type: ") + QString::fromUtf8(what))
            .toStdString());
}

// A text member: absent or null gives an empty text; any other type is an error.
QString textOf(const Json& map, const char* key) {
    const Json* v = jsonMember(map, key);
    if (!v) return {};
    if (!v->is_string()) wrongType(key);
    return toQ(v->get<std::string>());
}

bool hasText(const Json& map, const char* key) { return !textOf(map, key).isEmpty(); }

// Takes 3 and 3.0 alike, gives `fallback` for a missing value, and ends in wrongType for 3.5 or a
// text.
qint64 wholeNumberOf(const Json& map, const char* key, qint64 fallback) {
    const Json* v = jsonMember(map, key);
    if (!v) return fallback;
    if (v->is_number_integer()) return v->get<qint64>();
    if (v->is_number_float() && v->get<double>() == double(qint64(v->get<double>()))) return qint64(v->get<double>());
    wrongType(key);
}

// An id as text (ids may be stored as numbers).
QString idText(const Json& map, const char* key) {
    // A missing id becomes an empty text, which addPersistentMemory leaves out of its comparison.
    const Json* v = jsonMember(map, key);
    return v ? jsonValueText(*v) : QString();
}

// The result points into `record`, so the record must outlive it and stay unchanged. Null means
// the member is missing; a member of another type throws.
const Json* mapOf(const Json& record, const char* key) {
    const Json* v = jsonMember(record, key);
    if (v && !v->is_object()) wrongType(key);
    return v;
}

// Entries made here carry a role and a content only, while history messages keep their other
// members, such as the id.
Json entry(const QString& role, const QString& content) {
    Json e = Json::object();
    e["role"] = toStd(role);
    e["content"] = toStd(content);
    return e;
}

// Lenient where textOf throws: content that is missing or not a text reads as empty and so weighs
// nothing in the budget.
QString contentOf(const Json& message) {
    const auto it = message.find("content");
    return it != message.end() && it->is_string() ? toQ(it->get<std::string>()) : QString();
}

TextMap names(const QString& charName, const QString& userName) {
    return TextMap{{QStringLiteral("char"), charName}, {QStringLiteral("user"), userName}};
}

// A template filled with `values`, then "char" and "user", with the clock's variables first.
QString fill(const QString& tpl, TextMap values, const QString& charName, const QString& userName) {
    values.set(QStringLiteral("char"), charName);
    values.set(QStringLiteral("user"), userName);
    return PromptTemplates::evalWithTime(tpl, values);
}

// The clock the templates read, formatted with the active localization's date-time pattern.
QString timeText() {
    // The date is put back together from the template variables instead of asking the system clock
    // again, so this text and the templates share one source. The C locale keeps names of days and
    // months independent of the system's language; only the pattern follows the localization.
    const TextMap t = PromptTemplates::getTimeVariables();
    const auto num = [&t](const char* k) { return t.find(QString::fromLatin1(k))->toInt(); };
    const QDateTime now(QDate(num("year"), num("month"), num("day")), QTime(num("hour"), num("minute"), num("second")));
    return QLocale::c().toString(now, T::current()->dateTimePromptFormat());
}

// A copy of a conversation message with its imitated reasoning removed.
Json filteredCopy(const Json& message) {
    // Works on a copy because the knowledge recall later gets the conversation as it was passed
    // in. Content that is not a text is left as it is.
    if (!message.is_object()) wrongType("message");
    Json copy = message;
    const auto it = copy.find("content");
    if (it != copy.end() && it->is_string()) *it = toStd(filterCotDetails(toQ(it->get<std::string>())));
    return copy;
}

}  // namespace

// An override may quote the built-in text through the placeholder, which wraps or extends it; an
// override without the placeholder replaces the built-in text entirely, even when the override is
// empty. The overrides come from the session's state, whereas a context build reads its own from
// the prompt store.
QString ContextAssembler::processPromptTemplate(const QString& key, const QString& builtIn) const {
    const Json* override = jsonMember(m_state.customPrompts, toStd(key).c_str());
    if (!override || !override->is_string()) return builtIn;
    QString out = toQ(override->get<std::string>());
    out.replace(PromptTemplates::kOriginalPlaceholder, builtIn);
    return out;
}

// Reads the given record, or the session's own when none is given. A missing, empty or non-text
// name falls back to a word in the current language, so templates get a name in either case.
QString ContextAssembler::getCharName(const std::optional<Json>& chatRecord) const {
    const Json& record = chatRecord ? *chatRecord : m_state.chatRecord;
    const Json* role = jsonMember(record, "role");
    const Json* name = role ? jsonMember(*role, "name") : nullptr;
    if (name && name->is_string() && !name->get<std::string>().empty()) return toQ(name->get<std::string>());
    return chineseTexts() ? QStringLiteral("助手") : QStringLiteral("Assistant");
}

QString ContextAssembler::getUserName(const std::optional<Json>& chatRecord) const {
    const Json& record = chatRecord ? *chatRecord : m_state.chatRecord;
    const Json* mask = jsonMember(record, "mask");
    const Json* name = mask ? jsonMember(*mask, "name") : nullptr;
    if (name && name->is_string() && !name->get<std::string>().empty()) return toQ(name->get<std::string>());
    return chineseTexts() ? QStringLiteral("用户") : QStringLiteral("User");
}

// Returns up to `count` moments as single texts, in the order of the source. Content "Hi" with
// timestamp "10:00" and two images becomes "Hi(Published time: 10:00)[Contains 2 images]" outside
// Chinese. No source, or a source without a list, gives no items.
QCoro::Task<QStringList> ContextAssembler::getMomentItems(int count) {
    QStringList items;
    try {
        if (!m_momentsSource) co_return items;
        const std::optional<Json> moments = m_momentsSource();
        if (!moments || !moments->is_array()) co_return items;
        const bool zh = chineseTexts();
        for (const Json& moment : *moments) {
            if (items.size() >= count) break;
            QString item = jsonText(moment, "content");
            const QString timestamp = jsonText(moment, "timestamp");
            if (!timestamp.isEmpty())
                item += (zh ? QStringLiteral("(发布时间: ") : QStringLiteral("(Published time: ")) + timestamp +
                        QLatin1Char(')');
            const Json* images = jsonMember(moment, "images");
            if (images && images->is_array() && !images->empty()) {
                const QString n = QString::number(images->size());
                item += zh ? QStringLiteral("[包含") + n + QStringLiteral("张图片]")
                           : QStringLiteral("[Contains ") + n + QStringLiteral(" images]");
            }
            items << item;
        }
    } catch (const std::exception&) {
        // A failure midway discards the items already made, so the caller gets the full result or
        // nothing.
        items.clear();
    }
    co_return items;
}

// Replaces each {{moment_items_N}} with up to N numbered lines, then evaluates the whole text.
// Because the evaluation comes last, variables inside a moment's own text go through it as well.
QCoro::Task<QString> ContextAssembler::processPromptWithMomentItems(QString text, Json variables) {
    static const QRegularExpression placeholder(QStringLiteral(R"(\{\{moment_items_(\d+)\}\})"));
    // The matches are taken from `text` while the replacing happens in `working`, so inserted
    // moments do not shift the running search.
    QString working = text;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        bool ok = false;
        int count = match.captured(1).toInt(&ok);
        // The pattern admits digits only, so this is the case of a number too large for an int.
        if (!ok) count = 1;
        auto load = getMomentItems(count);
        const QStringList items = co_await std::move(load);
        QStringList lines;
        for (int i = 0; i < items.size(); ++i) lines << QString::number(i + 1) + QStringLiteral(". ") + items[i];
        // All copies of the same placeholder are replaced at once; with no moments they become an
        // empty text.
        working.replace(match.captured(0), lines.join(QLatin1Char('\n')));
    }
    TextMap values;
    if (variables.is_object())
        for (auto v = variables.begin(); v != variables.end(); ++v) values.set(toQ(v.key()), jsonValueText(*v));
    co_return PromptTemplates::evalWithTime(working, values);
}

// The working data of one context build, handed from step to step.
struct ContextAssembler::Build {
    // `role`, `mask` and `api` point into this record, so it must not be replaced or changed after
    // readChatSettings.
    Json chatRecord;
    // Moved away by recallKnowledge; no later step may read it.
    Json messages;  // the conversation as passed in, the message to answer last
    std::shared_ptr<AppStores> stores;
    QString chatId;
    qsizetype historyLength = 0;  // messages before the one to answer
    // Oldest first. After placeDepthPrompts it also holds injected prompts, which are then cleaned
    // and cut like messages.
    Json history = Json::array();
    // The filtered message to answer. It stays apart from the history, so neither the history
    // count nor the budget can remove it.
    Json current;
    bool rolePlay = false;
    const Json* role = nullptr;  // into chatRecord
    const Json* mask = nullptr;
    const Json* api = nullptr;
    QString charName;
    QString userName;
    CustomPromptMap overrides;
    TextMap nameVars;
    Json injected;  // owns what `qualifying` points into
    QList<const Json*> qualifying;
    Json system = Json::array();
    // Set by addRoleAndScenario and read again by joinContext, so the scenario and the closing
    // instructions follow the same event.
    std::optional<Json> event;
    std::optional<Json> knowledge;
    // Characters taken by the system block, the knowledge and the history kept so far.
    qint64 used = 0;
    // Index of the oldest history entry that is kept; equal to the history's size when none is.
    qsizetype firstKept = 0;

    [[nodiscard]] QString tpl(PromptKey key) const { return PromptTemplates::withOverride(key, overrides); }
    [[nodiscard]] QString expand(const QString& text) const { return PromptTemplates::evalWithTime(text, nameVars); }
    // Variables are filled in only in role play; in other chats the text goes out exactly as
    // written.
    [[nodiscard]] QString asSent(const QString& text) const { return rolePlay ? expand(text) : text; }
    // Room left for the history once the message to answer is counted.
    [[nodiscard]] qint64 budgetLimit(int maxTokens) const { return qint64(maxTokens) - contentOf(current).size(); }
};

// Builds the context for the last entry of `messages`, which must be a non-empty array. A throwing
// step ends the build before the debug list is replaced, so that list still shows the previous
// context.
QCoro::Task<Json> ContextAssembler::getContextMessages(Json chatRecord, Json messages) {
    // Cleared first, so a build that fails or recalls nothing does not leave the content of an
    // earlier one behind.
    m_state.lastKnowledgeBaseContent.reset();
    if (!messages.is_array() || messages.empty())
        throw std::invalid_argument(pickText("消息列表为空", "The message list is empty").toStdString());
    Build b;
    // Held by the build itself, so the stores stay alive through the awaits whatever happens to
    // the session's state.
    b.stores = m_state.stores;
    // Read before the record is moved on the next line.
    b.chatId = idText(chatRecord, "id");
    b.chatRecord = std::move(chatRecord);
    b.messages = std::move(messages);
    // Five messages passed in mean four of history and one to answer.
    b.historyLength = qsizetype(b.messages.size()) - 1;

    co_await filterHistory(b);
    co_await filterCurrent(b);
    readChatSettings(b);
    addGlobalAndRelativePrompts(b);
    cutHistoryToCount(b);
    // Comes after the cut, so prompts placed in the history do not use up the history count.
    co_await placeDepthPrompts(b);
    addRoleAndScenario(b);
    co_await addNotebookRows(b);
    co_await addLongTermMemory(b);
    co_await addPersistentMemory(b);
    addTimeLine(b);
    // Runs before the recall and the budget: blank entries are gone and reasoning is stripped when
    // lengths are measured. The knowledge, added afterwards, does not pass through this filter.
    dropBlankEntries(b);
    // Must follow addPersistentMemory, which still reads the ids in `b.messages`; the recall takes
    // that list away.
    co_await recallKnowledge(b);
    // Needs the complete system block and the knowledge, as both are charged before any history.
    fitHistoryToBudget(b);
    Json context = joinContext(b);
    ChatContextDebug::setLastContextMessages(context);
    co_return context;
}

// Only the newest messages the history count admits can reach the context; the filters and rules
// work on each message alone (a rule's depth counts from the newest), so the older ones are never
// copied.
QCoro::Task<void> ContextAssembler::filterHistory(Build& b) {
    // With 12 earlier messages and a count of 10 this admits 10, and the loop starts at index 2. A
    // negative count admits none, and a count above the length admits everything.
    const qsizetype admitted = std::clamp<qsizetype>(m_state.historyCount, 0, b.historyLength);
    for (qsizetype i = b.historyLength - admitted; i < b.historyLength; ++i)
        b.history.push_back(filteredCopy(b.messages[size_t(i)]));
    if (b.history.empty()) co_return;
    auto rules = m_engine.regex().applyToMessages(std::move(b.history), QStringLiteral("to_api"), true);
    b.history = co_await std::move(rules);
}

// The message to answer goes through the same filter and rules as the history, but in a list of
// its own.
QCoro::Task<void> ContextAssembler::filterCurrent(Build& b) {
    b.current = filteredCopy(b.messages.back());
    auto rules = m_engine.regex().applyToMessages(Json::array({b.current}), QStringLiteral("to_api"), true);
    const Json ruled = co_await std::move(rules);
    // Should the rules give back an empty list, the filtered copy stays, since a request cannot do
    // without the message to answer.
    if (ruled.is_array() && !ruled.empty()) b.current = ruled.front();
}

// Fills the settings the later steps share. It has to run before any of them, because they read
// `role`, `mask`, `api`, the names and the overrides without looking them up again. A role, mask
// or API entry of the wrong type ends the build here.
void ContextAssembler::readChatSettings(Build& b) const {
    b.rolePlay = isOn(b.chatRecord, chat_switches::rolePlay);
    b.role = mapOf(b.chatRecord, "role");
    b.mask = mapOf(b.chatRecord, "mask");
    b.api = mapOf(b.chatRecord, "api");
    b.charName = getCharName(b.chatRecord);
    b.userName = getUserName(b.chatRecord);
    b.overrides = PromptTemplates::overridesFromJson(b.stores->prompts().getCustomPrompts());
    b.nameVars = names(b.charName, b.userName);
}

// The global system prompt and the injected prompts placed relative to it.
void ContextAssembler::addGlobalAndRelativePrompts(Build& b) const {
    if (const auto global = b.stores->preferences().getSystemPrompt(); global && !global->isEmpty())
        b.system.push_back(entry(QStringLiteral("system"), b.asSent(*global)));

    QSet<QString> enabledIds;
    if (const Json* config = jsonMember(b.chatRecord, "config"))
        if (const Json* ids = jsonMember(*config, "enabledPromptIds"); ids && ids->is_array())
            for (const Json& id : *ids) enabledIds.insert(jsonValueText(id));
    // The build keeps the list because `qualifying` holds pointers into it; changing it after the
    // loop below would leave them dangling.
    b.injected = b.stores->prompts().getInjectedPrompts();
    for (const Json& prompt : b.injected) {
        if (!prompt.is_object()) wrongType("injected prompt");
        const QString status = textOf(prompt, "enableStatus");
        // A "global" prompt applies to each chat, a "manual" one only where the chat's
        // configuration lists its id. Other statuses drop out.
        if (status == QLatin1String("global") ||
            (status == QLatin1String("manual") && enabledIds.contains(idText(prompt, "id"))))
            b.qualifying << &prompt;
    }
    // Only the prompts placed as "relative" are used here, in stored order; those placed in
    // "chat_history" wait for placeDepthPrompts.
    for (const Json* prompt : std::as_const(b.qualifying)) {
        if (textOf(*prompt, "position") != QLatin1String("relative")) continue;
        const QString content = textOf(*prompt, "content");
        if (content.isEmpty()) continue;
        // A prompt that names no role speaks as the system.
        const QString promptRole = jsonMember(*prompt, "role") ? textOf(*prompt, "role") : QStringLiteral("system");
        b.system.push_back(entry(promptRole, b.asSent(content)));
    }
}

// The history count is read again: the rules above may have waited.
void ContextAssembler::cutHistoryToCount(Build& b) const {
    // If the count fell from 10 to 6 meanwhile, the four oldest go. A count that rose brings
    // nothing back, because filterHistory copied only what was admitted then.
    const qsizetype keep = std::clamp<qsizetype>(m_state.historyCount, 0, qsizetype(b.history.size()));
    if (qsizetype(b.history.size()) > keep) b.history.erase(b.history.begin(), b.history.end() - keep);
}

// Prompts placed at a depth inside the history (depth 1 goes before the newest message).
QCoro::Task<void> ContextAssembler::placeDepthPrompts(Build& b) {
    struct Pending {
        QString role;
        QString content;
        qint64 depth;
    };
    // Collected in stored order before anything is inserted, so the awaits for moment items happen
    // while the history is still untouched.
    std::vector<Pending> pending;
    for (const Json* prompt : std::as_const(b.qualifying)) {
        if (textOf(*prompt, "position") != QLatin1String("chat_history")) continue;
        const QString content = textOf(*prompt, "content");
        const qint64 depth = wholeNumberOf(*prompt, "depth", 0);
        // A prompt without a depth reads as 0 and is skipped; places start at depth 1.
        if (content.isEmpty() || depth == 0) continue;
        QString text = content;
        // Outside role play the content stays literal, including any {{moment_items_N}} in it.
        if (b.rolePlay) {
            auto processed =
                processPromptWithMomentItems(content, Json{{"char", toStd(b.charName)}, {"user", toStd(b.userName)}});
            text = co_await std::move(processed);
        }
        pending.push_back(
            {jsonMember(*prompt, "role") ? textOf(*prompt, "role") : QStringLiteral("system"), text, depth});
    }
    if (pending.empty()) co_return;
    qint64 deepest = 0;
    for (const Pending& p : pending) deepest = std::max(deepest, p.depth);
    // Newest first, a depth is simply a distance from the front.
    Json reversed = Json::array();
    for (auto it = b.history.rbegin(); it != b.history.rend(); ++it) reversed.push_back(std::move(*it));
    qint64 inserted = 0;
    for (qint64 d = 1; d <= deepest; ++d) {
        qint64 count = 0;
        // Take history A, B, C with P at depth 1 and Q at depth 2. Reversed it is C, B, A; P goes
        // to index 0, then Q to 1 + 2 - 1 = 2, giving P, C, Q, B, A. Turned back that reads A, B,
        // Q, C, P. The minimum puts a prompt deeper than the history before its oldest message.
        const qint64 at = std::min<qint64>(inserted + d - 1, qint64(reversed.size()));
        // Inserting each at the same place in stored order leaves them in reverse stored order
        // newest-first, which reads in stored order once the list is turned back.
        for (const Pending& p : pending) {
            if (p.depth != d) continue;
            reversed.insert(reversed.begin() + at, entry(p.role, p.content));
            ++count;
        }
        // Added only once the depth is finished: prompts of smaller depths shift the later places,
        // while those of the same depth share one.
        inserted += count;
    }
    b.history = Json::array();
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) b.history.push_back(std::move(*it));
}

// The rest of the system block up to the role's and the persona's settings.
void ContextAssembler::addRoleAndScenario(Build& b) {
    const auto l10n = T::current();
    const QString& charName = b.charName;
    const QString& userName = b.userName;
    if (b.api && hasText(*b.api, "apiSystemPrompt"))
        b.system.push_back(entry(QStringLiteral("system"), b.asSent(textOf(*b.api, "apiSystemPrompt"))));
    if (b.rolePlay && b.role)
        b.system.push_back(entry(QStringLiteral("system"), b.expand(b.tpl(PromptKey::rolePlaySystem))));
    if (hasText(b.chatRecord, "system_prompt"))
        b.system.push_back(entry(QStringLiteral("system"), b.asSent(textOf(b.chatRecord, "system_prompt"))));
    // Fetched even outside role play, but used only in the role branch here and in joinContext.
    b.event = m_engine.events().getActiveEvent();
    const std::optional<Json>& event = b.event;
    // The role's "desp" opens the whole block: without it the role's system prompt, personality,
    // scenario and examples stay out too, and so does the event's description.
    if (b.rolePlay && b.role && jsonMember(*b.role, "desp")) {
        const Json& r = *b.role;
        // Variables in the description are expanded first, and the result then fills the
        // template's "settings".
        b.system.push_back(
            entry(QStringLiteral("system"),
                  fill(b.tpl(PromptKey::roleSettings),
                       TextMap{{QStringLiteral("settings"), b.expand(textOf(r, "desp"))}}, charName, userName)));
        if (hasText(r, "system_prompt"))
            b.system.push_back(entry(QStringLiteral("system"), b.expand(textOf(r, "system_prompt"))));
        if (hasText(r, "personality"))
            b.system.push_back(
                entry(QStringLiteral("system"),
                      fill(b.tpl(PromptKey::personalityPrompt),
                           TextMap{{QStringLiteral("personality"), textOf(r, "personality")}}, charName, userName)));
        const QString eventDesp = event ? jsonText(*event, "desp") : QString();
        // An event with a description takes the scenario's place, so the model gets one or the
        // other. An event without one leaves the scenario in.
        if (!eventDesp.isEmpty()) {
            b.system.push_back(entry(
                QStringLiteral("system"),
                PromptTemplates::evalWithTime(b.tpl(PromptKey::eventDescriptionPrompt),
                                              TextMap{{QStringLiteral("event_description"), b.expand(eventDesp)}})));
            ThinkingLog::log(l10n->useEventDescriptionInsteadOfScenarioFunc(jsonText(*event, "title")));
        } else if (hasText(r, "scenario")) {
            b.system.push_back(
                entry(QStringLiteral("system"),
                      fill(b.tpl(PromptKey::scenarioPrompt),
                           TextMap{{QStringLiteral("scenario"), textOf(r, "scenario")}}, charName, userName)));
        }
        if (hasText(r, "mes_example"))
            b.system.push_back(entry(
                QStringLiteral("system"),
                fill(b.tpl(PromptKey::messageExamplePrompt),
                     TextMap{{QStringLiteral("message_example"), textOf(r, "mes_example")}}, charName, userName)));
    }
    // The persona follows the same pattern as the role but does not depend on it: a role play chat
    // without a role still sends it.
    if (b.rolePlay && b.mask && jsonMember(*b.mask, "desp"))
        b.system.push_back(
            entry(QStringLiteral("system"),
                  fill(b.tpl(PromptKey::maskSettings),
                       TextMap{{QStringLiteral("settings"), b.expand(textOf(*b.mask, "desp"))}}, charName, userName)));
}

// The notebook categories the chat loads into every context.
QCoro::Task<void> ContextAssembler::addNotebookRows(Build& b) {
    // With no category chosen the notebook is not read at all.
    const QStringList categories = b.stores->preferences().getNotebookAutoLoadCategories(b.chatId);
    if (categories.isEmpty()) co_return;
    auto read = b.stores->notebook().getAllKvData(b.chatId);
    const Json rows = co_await std::move(read);
    QString lines;
    // Each row of a chosen category becomes one line such as "- mood: calm"; rows of other
    // categories are passed over.
    for (const Json& row : rows)
        if (categories.contains(jsonText(row, "category")))
            lines += QStringLiteral("- ") + jsonText(row, "key") + QStringLiteral(": ") + jsonText(row, "value") +
                     QLatin1Char('\n');
    if (lines.isEmpty()) co_return;
    QString content = b.tpl(PromptKey::notebookAutoLoadPrompt);
    // The rows go in before the names, so {{user}} and {{char}} inside a row are replaced too.
    // These are plain replacements: other variables in a row stay as written.
    content.replace(QStringLiteral("{{notebook_content}}"), lines);
    content.replace(QStringLiteral("{{user}}"), b.userName);
    content.replace(QStringLiteral("{{char}}"), b.charName);
    b.system.push_back(entry(QStringLiteral("system"), content));
}

QCoro::Task<void> ContextAssembler::addLongTermMemory(Build& b) {
    if (!isOn(b.chatRecord, chat_switches::longTermMemory)) co_return;
    // A session without a memory service gets one just for this read; the local pointer keeps
    // either kind alive until the read is done.
    const auto memory = m_state.memoryService ? m_state.memoryService : std::make_shared<MemoryService>();
    auto read = memory->getEnabledMemories(b.chatId);
    const QStringList memories = co_await std::move(read);
    if (memories.isEmpty()) co_return;
    b.system.push_back(
        entry(QStringLiteral("system"),
              PromptTemplates::evalWithTime(b.tpl(PromptKey::memoryPrompt),
                                            TextMap{{QStringLiteral("memories"), memories.join(QLatin1Char('\n'))},
                                                    {QStringLiteral("char"), b.charName},
                                                    {QStringLiteral("user"), b.userName},
                                                    {QStringLiteral("current_time"), timeText()}})));
}

// Persistent memory, without the messages the history already carries.
QCoro::Task<void> ContextAssembler::addPersistentMemory(Build& b) {
    if (!isOn(b.chatRecord, chat_switches::persistentMemory)) co_return;
    const auto l10n = T::current();
    // Persistent memory is optional for a request: whatever throws in here is logged and the
    // context is built without it. That includes a stored count of the wrong type, which elsewhere
    // would end the build.
    try {
        // The search uses the text as it will be sent, after the filter and the rules.
        const QString query = contentOf(b.current);
        const qint64 limit =
            wholeNumberOf(b.chatRecord, "persistent_memory_context_count", kDefaultPersistentMemoryCount);
        // A copy of the shared pointer, so the manager outlives the search even if the session
        // drops it.
        const auto manager = m_state.messageManager;
        if (!manager) throw std::runtime_error("no message manager");
        manager->setPersistentMemoryEnabled(true);
        auto search = manager->searchPersistentMemory(query, int(limit));
        const Json found = co_await std::move(search);
        if (!found.is_array() || found.empty()) {
            ThinkingLog::log(l10n->persistentMemoryResultsNotFound());
            co_return;
        }
        ThinkingLog::log(l10n->persistentMemoryFoundResultsFunc(int(found.size())));
        // Ids of the messages inside the history count, taken from the conversation as passed in.
        // The budget has not been applied yet, so it plays no part in what counts as present.
        QSet<QString> present;
        const qsizetype newest = std::clamp<qsizetype>(m_state.historyCount, 0, b.historyLength);
        for (qsizetype i = b.historyLength - newest; i < b.historyLength; ++i) {
            const QString id = idText(b.messages[size_t(i)], "id");
            if (!id.isEmpty()) present.insert(id);
        }
        if (const QString id = idText(b.current, "id"); !id.isEmpty()) present.insert(id);
        QStringList lines;
        for (const Json& hit : found) {
            const Json* messageId = jsonMember(hit, "message_id");
            // A hit without a message id cannot be compared and is kept.
            if (messageId && present.contains(jsonValueText(*messageId))) continue;
            // Only the role "user" gets the user's name; a hit with another role is shown under
            // the character's.
            const QString speaker = jsonText(hit, "role") == QLatin1String("user") ? b.userName : b.charName;
            lines << speaker + QStringLiteral(": ") + ThinkTagFilter::filter(jsonText(hit, "content"));
        }
        ThinkingLog::log(l10n->persistentMemoryResultsFilterFunc(int(lines.size())));
        // Search hits that were all present already leave no lines, and then no entry is added, so
        // the template never goes out empty.
        if (lines.isEmpty()) {
            ThinkingLog::log(l10n->persistentMemoryResultsAllDuplicate());
            co_return;
        }
        b.system.push_back(entry(QStringLiteral("system"), fill(b.tpl(PromptKey::persistentMemoryPrompt),
                                                                TextMap{{QStringLiteral("persistent_memory_content"),
                                                                         lines.join(QLatin1Char('\n'))}},
                                                                b.charName, b.userName)));
    } catch (const std::exception& e) {
        ThinkingLog::log(l10n->persistentMemorySearchFailedFunc(QString::fromUtf8(e.what())));
    }
}

void ContextAssembler::addTimeLine(Build& b) const {
    if (!isOn(b.chatRecord, chat_switches::timePrompt)) return;
    const auto l10n = T::current();
    const QString now = timeText();
    // Role play with a role gets its own wording of the time line; other chats get the plain one.
    b.system.push_back(entry(QStringLiteral("system"), b.rolePlay && b.role
                                                           ? l10n->ifRoleCardNoTimeSetUseSystemTimeFunc(now)
                                                           : l10n->currentTimeFunc(now)));
}

// Reasoning blocks out, blank entries out.
void ContextAssembler::dropBlankEntries(Build& b) {
    // Rebuilds the list from the entries that still say something once reasoning is removed. An
    // entry whose content is not a text is dropped as well, so afterwards both lists hold
    // non-blank texts only. The message to answer is not passed through here and stays even when
    // blank.
    const auto cleanse = [](Json& list) {
        Json kept = Json::array();
        for (Json& e : list) {
            const auto it = e.find("content");
            if (it == e.end() || !it->is_string()) continue;
            const QString text = ThinkTagFilter::filter(toQ(it->get<std::string>()));
            if (text.trimmed().isEmpty()) continue;
            *it = toStd(text);
            kept.push_back(std::move(e));
        }
        list = std::move(kept);
    };
    cleanse(b.system);
    cleanse(b.history);
}

// Knowledge recall over the conversation as it was passed in.
QCoro::Task<void> ContextAssembler::recallKnowledge(Build& b) {
    // Copied before the next line moves the list away. The recall works on the unfiltered
    // messages, not on the build's filtered history.
    Json last = b.messages.back();
    auto recall = m_engine.recall().recall(std::move(b.messages), std::move(last));
    b.knowledge = co_await std::move(recall);
}

// The character budget, newest history first: the history keeps the newest entries that fit
// after the system block, the knowledge and the message to answer.
void ContextAssembler::fitHistoryToBudget(Build& b) {
    b.used = 0;
    for (const Json& e : b.system) b.used += contentOf(e).size();
    b.used += b.knowledge ? contentOf(*b.knowledge).size() : 0;
    // With a budget of 10000 and 200 characters to answer the limit is 9800. A system block of
    // 3000 and knowledge of 800 use 3800. History entries of 4000 and 1500, newest first, bring
    // that to 9300; one of 1000 would make 10300, so it and everything older stays out.
    const qint64 limit = b.budgetLimit(m_state.maxTokens);
    b.firstKept = qsizetype(b.history.size());
    for (qsizetype i = qsizetype(b.history.size()) - 1; i >= 0; --i) {
        const qsizetype length = contentOf(b.history[size_t(i)]).size();
        // Stops at the first entry that does not fit, even if an older and shorter one would, so
        // the kept history has no gaps. Reaching the limit exactly still fits.
        if (b.used + length > limit) break;
        b.used += length;
        b.firstKept = i;
    }
    // The user is told only when there was history and none of it fitted; a partial cut passes
    // silently, and so does an empty history.
    if (!b.history.empty() && b.firstKept == qsizetype(b.history.size())) {
        const auto l10n = T::current();
        ThinkingLog::log(l10n->historyMessagesExcludedByTokenLimit());
        person().notify(ChatSessionHost::Notice::warning, l10n->historyMessagesExcludedByTokenLimitToast());
    }
}

// System block, kept history, post-history instructions (the active event's before the role's),
// the knowledge (into its slot, else after everything but the message to answer), the message.
Json ContextAssembler::joinContext(Build& b) const {
    // Takes the build apart by moving its pieces, so it has to be the last step.
    Json context = std::move(b.system);
    for (qsizetype i = b.firstKept; i < qsizetype(b.history.size()); ++i)
        context.push_back(std::move(b.history[size_t(i)]));

    if (b.rolePlay && b.role) {
        QString instructions;
        const QString eventPrompt = b.event ? jsonText(*b.event, "processPrompt") : QString();
        // An event without a process prompt leaves the role's own instructions in force.
        if (!eventPrompt.isEmpty()) {
            instructions = eventPrompt;
            ThinkingLog::log(
                T::current()->useEventPostHistoryInstructionsInsteadOfRoleCardFunc(jsonText(*b.event, "title")));
        } else {
            instructions = textOf(*b.role, "post_history_instructions");
        }
        if (!instructions.isEmpty())
            context.push_back(
                entry(QStringLiteral("system"),
                      fill(kPostHistoryTemplate, TextMap{{QStringLiteral("post_history_instructions"), instructions}},
                           b.charName, b.userName)));
    }

    // The knowledge goes only when the rest left it room.
    if (b.knowledge && b.used > b.budgetLimit(m_state.maxTokens)) {
        // History is only added while it fits, so this happens when the system block and the
        // knowledge alone exceed the limit: 9500 and 500 against 9800, for example. The system
        // block is sent regardless.
        ThinkingLog::log(T::current()->knowledgeBaseSearchFailedByTokenLimit());
    } else if (b.knowledge) {
        const QString knowledgeText = contentOf(*b.knowledge);
        bool placed = false;
        // Searches the system block, the kept history and the closing instructions in sending
        // order. The first entry with the marker takes the knowledge, and later ones are left
        // alone, so it is sent once.
        for (Json& e : context) {
            QString text = contentOf(e);
            if (!text.contains(kKnowledgeSlot)) continue;
            text.replace(kKnowledgeSlot, knowledgeText);
            e["content"] = toStd(text);
            placed = true;
            break;
        }
        // Without a marker the knowledge goes in as an entry of its own, with the role the recall
        // gave it.
        if (!placed) context.push_back(std::move(*b.knowledge));
    }
    // The message to answer goes last, whatever was cut before it.
    context.push_back(std::move(b.current));
    return context;
}

// ---- what a send reads ----

QCoro::Task<Json> ContextAssembler::loadConversation(Json current) {
    // Returns stored messages oldest first. `current` is only measured, to know what the budget
    // leaves for history; it is not added to the result.
    const auto manager = m_state.messageManager;
    if (!manager) co_return Json::array();
    const qsizetype count = std::max(0, m_state.historyCount);
    const Json* recentValue = jsonMember(m_state.chatRecord, "recent_history_count");
    // A missing or non-integer count asks for no earlier messages on behalf of the recall.
    const qint64 recent = recentValue && recentValue->is_number_integer() ? recentValue->get<qint64>() : 0;
    // Nothing changes the lengths the budget measures: it may stop the reading early.
    const bool budgetCuts = !(m_state.regexEnabled && !m_state.regexScripts.isEmpty()) &&
                            !isOn(m_state.chatRecord, chat_switches::persistentMemory);
    const qint64 limit = qint64(m_state.maxTokens) - contentOf(filteredCopy(current)).size();

    Json newestFirst = Json::array();
    qsizetype counted = 0;  // within the history count
    qint64 measured = 0;    // their length as the budget measures it
    qint64 nonBlank = 0;    // for the recall's earlier messages
    // Length may end the reading only where `budgetCuts` holds, as regex rules can change lengths
    // and persistent memory compares ids over the whole counted window. The system block is not
    // known here, so the walk reads at least as much as fitHistoryToBudget can keep. The
    // comparison is strict because a history that meets the limit exactly still fits.
    const auto enough = [&] {
        const bool historyDone = counted >= count || (budgetCuts && measured > limit);
        return historyDone && nonBlank >= recent;
    };
    // With both counts at zero, nothing is read from the store.
    if (!enough()) {
        // Sized so that one page usually does, with 8 spare for skipped messages: counts of 10 and
        // 5 give 18, a count of 3 is raised to 16, and 500 is held at 200.
        const int pageSize = int(std::clamp<qint64>(std::max<qint64>(count, recent) + 8, 16, 200));
        auto walking = manager->walkBackward(
            [&](const Json& page) {
                // A page is gone through from its end, which keeps `newestFirst` in order across
                // pages.
                for (size_t i = page.size(); i-- > 0;) {
                    const Json& m = page[i];
                    // System messages are neither counted nor returned.
                    if (jsonText(m, "role") == QLatin1String("system")) continue;
                    // Past the history count the walk goes on only to find enough non-blank
                    // messages for the recall; these no longer add to the measured length.
                    if (counted < count) {
                        ++counted;
                        // Measured after the same two filters a build applies, so reasoning that
                        // will be removed does not use up the budget here.
                        measured += ThinkTagFilter::filter(contentOf(filteredCopy(m))).size();
                    }
                    if (!jsonString(m, "content").trimmed().isEmpty()) ++nonBlank;
                    newestFirst.push_back(m);
                    // Returning false ends the walk, in the middle of a page if need be.
                    if (enough()) return false;
                }
                return true;
            },
            pageSize);
        co_await std::move(walking);
    }
    Json conversation = Json::array();
    // Turned back to oldest first, the order getContextMessages works with.
    for (size_t i = newestFirst.size(); i-- > 0;) conversation.push_back(std::move(newestFirst[i]));
    co_return conversation;
}

}  // namespace vorel
