#include "chat/turn/context_assembler.h"

#include "chat/turn/chat_context_debug.h"
#include "chat/turn/chat_page_host.h"
#include "chat/turn/chat_page_state.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/knowledge_recall.h"
#include "chat/turn/turn_event_progress.h"
#include "chat/turn/turn_regex_rules.h"
#include "core/global_localization_service.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "prompt/cot_details_filter.h"
#include "prompt/json_text.h"
#include "prompt/prompt_templates.h"
#include "prompt/think_tag_filter.h"
#include "prompt/thinking_log.h"
#include "storage/db/db_service.h"
#include "storage/message_manager.h"
#include "storage/storage_service.h"
#include "worldinfo/memory_service.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <stdexcept>

namespace vorel {

namespace {

const QString kKnowledgeSlot = QStringLiteral("{{knowledge_slot}}");
const QString kPostHistoryTemplate = QStringLiteral("{{post_history_instructions}}\n");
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

// A flag of the chat record: set only when it holds the boolean true.
bool flagOf(const Json& map, const char* key) {
    const Json* v = jsonMember(map, key);
    return v && v->is_boolean() && v->get<bool>();
}

qint64 wholeNumberOf(const Json& map, const char* key, qint64 fallback) {
    const Json* v = jsonMember(map, key);
    if (!v) return fallback;
    if (v->is_number_integer()) return v->get<qint64>();
    if (v->is_number_float() && v->get<double>() == double(qint64(v->get<double>()))) return qint64(v->get<double>());
    wrongType(key);
}

// An id as text (ids may be stored as numbers).
QString idText(const Json& map, const char* key) {
    const Json* v = jsonMember(map, key);
    return v ? jsonValueText(*v) : QString();
}

const Json* mapOf(const Json& record, const char* key) {
    const Json* v = jsonMember(record, key);
    if (v && !v->is_object()) wrongType(key);
    return v;
}

Json entry(const QString& role, const QString& content) {
    Json e = Json::object();
    e["role"] = toStd(role);
    e["content"] = toStd(content);
    return e;
}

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
    const TextMap t = PromptTemplates::getTimeVariables();
    const auto num = [&t](const char* k) { return t.find(QString::fromLatin1(k))->toInt(); };
    const QDateTime now(QDate(num("year"), num("month"), num("day")), QTime(num("hour"), num("minute"), num("second")));
    return QLocale::c().toString(now, T::current()->dateTimePromptFormat());
}

// A copy of a conversation message with its imitated reasoning removed.
Json filteredCopy(const Json& message) {
    if (!message.is_object()) wrongType("message");
    Json copy = message;
    const auto it = copy.find("content");
    if (it != copy.end() && it->is_string()) *it = toStd(filterCotDetails(toQ(it->get<std::string>())));
    return copy;
}

}  // namespace

QString ContextAssembler::processPromptTemplate(const QString& key, const QString& builtIn) const {
    const Json* override = jsonMember(m_state.customPrompts, toStd(key).c_str());
    if (!override || !override->is_string()) return builtIn;
    QString out = toQ(override->get<std::string>());
    out.replace(PromptTemplates::kOriginalPlaceholder, builtIn);
    return out;
}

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
        items.clear();
    }
    co_return items;
}

QCoro::Task<QString> ContextAssembler::processPromptWithMomentItems(QString text, Json variables) {
    static const QRegularExpression placeholder(QStringLiteral(R"(\{\{moment_items_(\d+)\}\})"));
    QString working = text;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        bool ok = false;
        int count = match.captured(1).toInt(&ok);
        if (!ok) count = 1;
        auto load = getMomentItems(count);
        const QStringList items = co_await std::move(load);
        QStringList lines;
        for (int i = 0; i < items.size(); ++i) lines << QString::number(i + 1) + QStringLiteral(". ") + items[i];
        working.replace(match.captured(0), lines.join(QLatin1Char('\n')));
    }
    TextMap values;
    if (variables.is_object())
        for (auto v = variables.begin(); v != variables.end(); ++v) values.set(toQ(v.key()), jsonValueText(*v));
    co_return PromptTemplates::evalWithTime(working, values);
}

QCoro::Task<Json> ContextAssembler::getContextMessages(Json chatRecord, Json messages) {
    // 1
    m_state.lastKnowledgeBaseContent.reset();
    if (!messages.is_array() || messages.empty())
        throw std::invalid_argument(pickText("消息列表为空", "The message list is empty").toStdString());
    const auto l10n = T::current();
    const auto storage = m_state.storageService ? m_state.storageService : std::make_shared<StorageService>();
    const QString chatId = idText(chatRecord, "id");

    // 2: only the newest messages the history count admits can reach the context; the filters and
    // rules work on each message alone (a rule's depth counts from the newest), so the older ones
    // are never copied.
    const qsizetype historyLength = qsizetype(messages.size()) - 1;
    const qsizetype admitted = std::clamp<qsizetype>(m_state.historyCount, 0, historyLength);
    Json history = Json::array();
    for (qsizetype i = historyLength - admitted; i < historyLength; ++i)
        history.push_back(filteredCopy(messages[size_t(i)]));
    if (!history.empty()) {
        auto rules = m_engine.regex().applyToMessages(std::move(history), QStringLiteral("to_api"), true);
        history = co_await std::move(rules);
    }

    // 3
    Json current = filteredCopy(messages.back());
    {
        auto rules = m_engine.regex().applyToMessages(Json::array({current}), QStringLiteral("to_api"), true);
        const Json ruled = co_await std::move(rules);
        if (ruled.is_array() && !ruled.empty()) current = ruled.front();
    }

    // 4
    const bool rolePlay = flagOf(chatRecord, "role_play_enabled");
    const Json* role = mapOf(chatRecord, "role");
    const Json* mask = mapOf(chatRecord, "mask");
    const Json* api = mapOf(chatRecord, "api");
    const QString charName = getCharName(chatRecord);
    const QString userName = getUserName(chatRecord);
    const CustomPromptMap overrides = PromptTemplates::overridesFromJson(storage->getCustomPrompts());
    const auto tpl = [&overrides](PromptKey key) { return PromptTemplates::withOverride(key, overrides); };
    const TextMap nameVars = names(charName, userName);
    const auto expand = [&nameVars](const QString& text) { return PromptTemplates::evalWithTime(text, nameVars); };
    const auto asSent = [&](const QString& text) { return rolePlay ? expand(text) : text; };

    // 5: the global system prompt and the relative injected prompts.
    Json system = Json::array();
    if (const auto global = storage->getSystemPrompt(); global && !global->isEmpty())
        system.push_back(entry(QStringLiteral("system"), asSent(*global)));

    QSet<QString> enabledIds;
    if (const Json* config = jsonMember(chatRecord, "config"))
        if (const Json* ids = jsonMember(*config, "enabledPromptIds"); ids && ids->is_array())
            for (const Json& id : *ids) enabledIds.insert(jsonValueText(id));
    const Json injected = storage->getInjectedPrompts();
    QList<const Json*> qualifying;
    for (const Json& prompt : injected) {
        if (!prompt.is_object()) wrongType("injected prompt");
        const QString status = textOf(prompt, "enableStatus");
        if (status == QLatin1String("global") ||
            (status == QLatin1String("manual") && enabledIds.contains(idText(prompt, "id"))))
            qualifying << &prompt;
    }
    for (const Json* prompt : qualifying) {
        if (textOf(*prompt, "position") != QLatin1String("relative")) continue;
        const QString content = textOf(*prompt, "content");
        if (content.isEmpty()) continue;
        const QString promptRole = jsonMember(*prompt, "role") ? textOf(*prompt, "role") : QStringLiteral("system");
        system.push_back(entry(promptRole, asSent(content)));
    }

    // 6: the history count (read again: the rules above may have waited).
    const qsizetype keep = std::clamp<qsizetype>(m_state.historyCount, 0, qsizetype(history.size()));
    if (qsizetype(history.size()) > keep) history.erase(history.begin(), history.end() - keep);

    // 7: prompts placed at a depth inside the history.
    struct Pending {
        QString role;
        QString content;
        qint64 depth;
    };
    std::vector<Pending> pending;
    for (const Json* prompt : qualifying) {
        if (textOf(*prompt, "position") != QLatin1String("chat_history")) continue;
        const QString content = textOf(*prompt, "content");
        const qint64 depth = wholeNumberOf(*prompt, "depth", 0);
        if (content.isEmpty() || depth == 0) continue;
        QString text = content;
        if (rolePlay) {
            auto processed =
                processPromptWithMomentItems(content, Json{{"char", toStd(charName)}, {"user", toStd(userName)}});
            text = co_await std::move(processed);
        }
        pending.push_back(
            {jsonMember(*prompt, "role") ? textOf(*prompt, "role") : QStringLiteral("system"), text, depth});
    }
    if (!pending.empty()) {
        qint64 deepest = 0;
        for (const Pending& p : pending) deepest = std::max(deepest, p.depth);
        Json reversed = Json::array();
        for (auto it = history.rbegin(); it != history.rend(); ++it) reversed.push_back(std::move(*it));
        qint64 inserted = 0;
        for (qint64 d = 1; d <= deepest; ++d) {
            qint64 count = 0;
            const qint64 at = std::min<qint64>(inserted + d - 1, qint64(reversed.size()));
            // Inserting each at the same place in stored order leaves them in reverse stored order
            // newest-first, which reads in stored order once the list is turned back.
            for (const Pending& p : pending) {
                if (p.depth != d) continue;
                reversed.insert(reversed.begin() + at, entry(p.role, p.content));
                ++count;
            }
            inserted += count;
        }
        history = Json::array();
        for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) history.push_back(std::move(*it));
    }

    // 8: the rest of the system block.
    if (api && hasText(*api, "apiSystemPrompt"))
        system.push_back(entry(QStringLiteral("system"), asSent(textOf(*api, "apiSystemPrompt"))));
    if (rolePlay && role) system.push_back(entry(QStringLiteral("system"), expand(tpl(PromptKey::rolePlaySystem))));
    if (hasText(chatRecord, "system_prompt"))
        system.push_back(entry(QStringLiteral("system"), asSent(textOf(chatRecord, "system_prompt"))));
    const std::optional<Json> event = m_engine.events().getActiveEvent();
    if (rolePlay && role && jsonMember(*role, "desp")) {
        const Json& r = *role;
        system.push_back(
            entry(QStringLiteral("system"),
                  fill(tpl(PromptKey::roleSettings), TextMap{{QStringLiteral("settings"), expand(textOf(r, "desp"))}},
                       charName, userName)));
        if (hasText(r, "system_prompt"))
            system.push_back(entry(QStringLiteral("system"), expand(textOf(r, "system_prompt"))));
        if (hasText(r, "personality"))
            system.push_back(
                entry(QStringLiteral("system"),
                      fill(tpl(PromptKey::personalityPrompt),
                           TextMap{{QStringLiteral("personality"), textOf(r, "personality")}}, charName, userName)));
        const QString eventDesp = event ? jsonText(*event, "desp") : QString();
        if (!eventDesp.isEmpty()) {
            system.push_back(entry(
                QStringLiteral("system"),
                PromptTemplates::evalWithTime(tpl(PromptKey::eventDescriptionPrompt),
                                              TextMap{{QStringLiteral("event_description"), expand(eventDesp)}})));
            ThinkingLog::log(l10n->useEventDescriptionInsteadOfScenarioFunc(jsonText(*event, "title")));
        } else if (hasText(r, "scenario")) {
            system.push_back(
                entry(QStringLiteral("system"),
                      fill(tpl(PromptKey::scenarioPrompt), TextMap{{QStringLiteral("scenario"), textOf(r, "scenario")}},
                           charName, userName)));
        }
        if (hasText(r, "mes_example"))
            system.push_back(entry(
                QStringLiteral("system"),
                fill(tpl(PromptKey::messageExamplePrompt),
                     TextMap{{QStringLiteral("message_example"), textOf(r, "mes_example")}}, charName, userName)));
    }
    if (rolePlay && mask && jsonMember(*mask, "desp"))
        system.push_back(
            entry(QStringLiteral("system"),
                  fill(tpl(PromptKey::maskSettings),
                       TextMap{{QStringLiteral("settings"), expand(textOf(*mask, "desp"))}}, charName, userName)));

    // Row 12: the notebook categories the chat loads into every context.
    if (const QStringList categories = storage->getNotebookAutoLoadCategories(chatId); !categories.isEmpty()) {
        DbService db;
        auto read = db.getAllKvData(chatId);
        const Json rows = co_await std::move(read);
        QString lines;
        for (const Json& row : rows)
            if (categories.contains(jsonText(row, "category")))
                lines += QStringLiteral("- ") + jsonText(row, "key") + QStringLiteral(": ") + jsonText(row, "value") +
                         QLatin1Char('\n');
        if (!lines.isEmpty()) {
            QString content = tpl(PromptKey::notebookAutoLoadPrompt);
            content.replace(QStringLiteral("{{notebook_content}}"), lines);
            content.replace(QStringLiteral("{{user}}"), userName);
            content.replace(QStringLiteral("{{char}}"), charName);
            system.push_back(entry(QStringLiteral("system"), content));
        }
    }

    // Row 13: long-term memory.
    if (flagOf(chatRecord, "long_term_memory_enabled")) {
        const auto memory = m_state.memoryService ? m_state.memoryService : std::make_shared<MemoryService>();
        auto read = memory->getEnabledMemories(chatId);
        const QStringList memories = co_await std::move(read);
        if (!memories.isEmpty())
            system.push_back(entry(
                QStringLiteral("system"),
                PromptTemplates::evalWithTime(tpl(PromptKey::memoryPrompt),
                                              TextMap{{QStringLiteral("memories"), memories.join(QLatin1Char('\n'))},
                                                      {QStringLiteral("char"), charName},
                                                      {QStringLiteral("user"), userName},
                                                      {QStringLiteral("current_time"), timeText()}})));
    }

    // Row 14: persistent memory, without the messages the history already carries.
    if (flagOf(chatRecord, "persistent_memory_enabled")) {
        try {
            const QString query = contentOf(current);
            const qint64 limit =
                wholeNumberOf(chatRecord, "persistent_memory_context_count", kDefaultPersistentMemoryCount);
            const auto manager = m_state.messageManager;
            if (!manager) throw std::runtime_error("no message manager");
            manager->setPersistentMemoryEnabled(true);
            auto search = manager->searchPersistentMemory(query, int(limit));
            const Json found = co_await std::move(search);
            if (!found.is_array() || found.empty()) {
                ThinkingLog::log(l10n->persistentMemoryResultsNotFound());
            } else {
                ThinkingLog::log(l10n->persistentMemoryFoundResultsFunc(int(found.size())));
                QSet<QString> present;
                const qsizetype newest = std::clamp<qsizetype>(m_state.historyCount, 0, historyLength);
                for (qsizetype i = historyLength - newest; i < historyLength; ++i) {
                    const QString id = idText(messages[size_t(i)], "id");
                    if (!id.isEmpty()) present.insert(id);
                }
                if (const QString id = idText(current, "id"); !id.isEmpty()) present.insert(id);
                QStringList lines;
                for (const Json& hit : found) {
                    const Json* messageId = jsonMember(hit, "message_id");
                    if (messageId && present.contains(jsonValueText(*messageId))) continue;
                    const QString speaker = jsonText(hit, "role") == QLatin1String("user") ? userName : charName;
                    lines << speaker + QStringLiteral(": ") + ThinkTagFilter::filter(jsonText(hit, "content"));
                }
                ThinkingLog::log(l10n->persistentMemoryResultsFilterFunc(int(lines.size())));
                if (lines.isEmpty()) {
                    ThinkingLog::log(l10n->persistentMemoryResultsAllDuplicate());
                } else {
                    system.push_back(entry(
                        QStringLiteral("system"),
                        fill(tpl(PromptKey::persistentMemoryPrompt),
                             TextMap{{QStringLiteral("persistent_memory_content"), lines.join(QLatin1Char('\n'))}},
                             charName, userName)));
                }
            }
        } catch (const std::exception& e) {
            ThinkingLog::log(l10n->persistentMemorySearchFailedFunc(QString::fromUtf8(e.what())));
        }
    }

    // Row 15: the time line.
    if (const Json* timeSwitch = jsonMember(chatRecord, "enable_time_prompt");
        !timeSwitch || (timeSwitch->is_boolean() && timeSwitch->get<bool>())) {
        const QString now = timeText();
        system.push_back(entry(QStringLiteral("system"), rolePlay && role
                                                             ? l10n->ifRoleCardNoTimeSetUseSystemTimeFunc(now)
                                                             : l10n->currentTimeFunc(now)));
    }

    // 9: reasoning blocks out, blank entries out.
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
    cleanse(system);
    cleanse(history);

    // 10: knowledge recall over the conversation as it was passed in.
    std::optional<Json> knowledge;
    {
        Json last = messages.back();
        auto recall = m_engine.recall().recall(std::move(messages), std::move(last));
        knowledge = co_await std::move(recall);
    }
    const qsizetype knowledgeLength = knowledge ? contentOf(*knowledge).size() : 0;

    // 11: the character budget, newest history first.
    qint64 used = 0;
    for (const Json& e : system) used += contentOf(e).size();
    used += knowledgeLength;
    const qint64 limit = qint64(m_state.maxTokens) - contentOf(current).size();
    qsizetype firstKept = qsizetype(history.size());
    for (qsizetype i = qsizetype(history.size()) - 1; i >= 0; --i) {
        const qsizetype length = contentOf(history[size_t(i)]).size();
        if (used + length > limit) break;
        used += length;
        firstKept = i;
    }

    // 12
    if (!history.empty() && firstKept == qsizetype(history.size())) {
        ThinkingLog::log(l10n->historyMessagesExcludedByTokenLimit());
        if (m_host.isMounted()) ToastUtils::showWarning(l10n->historyMessagesExcludedByTokenLimitToast());
    }

    // 13
    Json context = std::move(system);
    for (qsizetype i = firstKept; i < qsizetype(history.size()); ++i) context.push_back(std::move(history[size_t(i)]));

    // 14: post-history instructions, the active event's before the role's.
    if (rolePlay && role) {
        QString instructions;
        const QString eventPrompt = event ? jsonText(*event, "processPrompt") : QString();
        if (!eventPrompt.isEmpty()) {
            instructions = eventPrompt;
            ThinkingLog::log(l10n->useEventPostHistoryInstructionsInsteadOfRoleCardFunc(jsonText(*event, "title")));
        } else {
            instructions = textOf(*role, "post_history_instructions");
        }
        if (!instructions.isEmpty())
            context.push_back(
                entry(QStringLiteral("system"),
                      fill(kPostHistoryTemplate, TextMap{{QStringLiteral("post_history_instructions"), instructions}},
                           charName, userName)));
    }

    // 15: knowledge into its slot, else after everything but the message to answer.
    if (knowledge) {
        if (used > qint64(m_state.maxTokens) - contentOf(current).size()) {
            ThinkingLog::log(l10n->knowledgeBaseSearchFailedByTokenLimit());
        } else {
            const QString knowledgeText = contentOf(*knowledge);
            bool placed = false;
            for (Json& e : context) {
                QString text = contentOf(e);
                if (!text.contains(kKnowledgeSlot)) continue;
                text.replace(kKnowledgeSlot, knowledgeText);
                e["content"] = toStd(text);
                placed = true;
                break;
            }
            if (!placed) context.push_back(std::move(*knowledge));
        }
    }

    // 16
    context.push_back(std::move(current));
    ChatContextDebug::setLastContextMessages(context);
    co_return context;
}

}  // namespace vorel
