/*
 * Asks a model which character facts the recent dialogue adds and stores its answers as notebook
 * rows of one category. The public entry checks the chat's switch and turns exceptions into a log
 * line; the private coroutine then works in a fixed order: load the rows, snapshot them, build the
 * prompt, ask, filter, parse, write. Two things outlive a call in the session state, the undo
 * snapshot and the summary service, and each is created only when absent. Rows are written one by
 * one, so a failure midway keeps those already stored.
 */
#include "chat/turn/role_notebook_updater.h"

#include "ai/ai_service.h"
#include "ai/ai_service_factory.h"
#include "chat/chat_switches.h"
#include "chat/session/chat_session.h"
#include "chat/session/chat_session_host.h"
#include "chat/turn/chat_session_state.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/context_assembler.h"
#include "core/l10n.h"
#include "core/text_preview.h"
#include "prompt/json_extractor.h"
#include "prompt/prompt_key.h"
#include "prompt/prompt_templates.h"
#include "prompt/think_tag_filter.h"
#include "prompt/thinking_log.h"
#include "storage/db/db_service.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/notebook_store.h"

#include <stdexcept>

namespace vorel {

namespace {

const QString kCategory = QStringLiteral("character");

void note(const QString& text) { ThinkingLog::log(QStringLiteral("[RoleNotebook] ") + text); }

constexpr qsizetype kLogPreviewLength = 800;

// Used for the log only; types not listed here fall back to the JSON library's own name, such as
// "number".
const char* typeName(const Json& value) {
    if (value.is_array()) return "List";
    if (value.is_object()) return "Map";
    if (value.is_string()) return "String";
    if (value.is_null()) return "Null";
    return value.type_name();
}

}  // namespace

RoleNotebookUpdater::RoleNotebookUpdater(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session)
    : TurnComponent(engine, state, session) {
    summaryServiceFactory = [](const Json& api) -> std::shared_ptr<AIService> {
        return AIServiceFactory::createSummaryService(api);
    };
}

QString RoleNotebookUpdater::summaryModelOf(const Json& apiConfig) {
    // An empty value counts as missing: {"summaryModel": "", "chatModel": "m1"} gives m1.
    for (const char* key : {"summaryModel", "chatModel"}) {
        const QString model = jsonText(apiConfig, key);
        if (!model.isEmpty()) return model;
    }
    return QStringLiteral("gpt-4o-mini");
}

QCoro::Task<void> RoleNotebookUpdater::updateRoleInfoNotebook(QString recentChatHistory) {
    const bool enabled = isOn(m_state.chatRecord, chat_switches::updateRoleInfoToNotebook);
    note(QStringLiteral("update_role_info_to_notebook: ") + (enabled ? QStringLiteral("ON") : QStringLiteral("OFF")));
    if (!enabled) {
        note(QStringLiteral("Skip: feature disabled"));
        co_return;
    }
    try {
        auto run = update(std::move(recentChatHistory));
        // A failure inside the task is rethrown at this await, so the await has to stay within the
        // try block.
        co_await std::move(run);
    } catch (const std::exception& e) {
        note(QStringLiteral("error: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> RoleNotebookUpdater::update(QString recentChatHistory) {
    // Copied before the first wait, so the load and every write below address the same chat even
    // if the session state changes meanwhile.
    const QString chatId = m_state.chatId();
    NotebookStore& db = m_state.stores->notebook();
    auto load = db.getKvDataByCategory(chatId, kCategory);
    const Json rows = co_await std::move(load);
    note(QStringLiteral("chat id: %1, existing entries: %2").arg(chatId).arg(rows.is_array() ? rows.size() : 0));

    // The notebook as it was before this turn's first change, for undo.
    if (!m_state.roleNotebookSnapshot) {
        // An existing snapshot is left alone, because by then the rows may already hold this
        // turn's changes. An empty notebook gives {}, which is still stored, so undo can tell "no
        // rows" from "no snapshot". Values stay raw text here, unlike the decoded copies made for
        // the prompt below.
        Json snapshot = Json::object();
        for (const Json& row : rows) {
            const QString key = jsonText(row, "key");
            if (!key.isEmpty()) snapshot[toStd(key)] = toStd(jsonText(row, "value"));
        }
        m_state.roleNotebookSnapshot = std::move(snapshot);
    }

    Json entries = Json::array();
    for (const Json& row : rows) {
        const QString value = jsonText(row, "value");
        Json info = toStd(value);
        // A stored value that parses as JSON goes into the prompt as structure, so {"age":20}
        // appears as an object and not as an escaped string. Other text stays a plain string.
        if (const auto decoded = parseJson(value)) info = *decoded;
        entries.push_back({{"name", toStd(jsonText(row, "key"))}, {"info", std::move(info)}});
    }
    const QString characterData = dumpCompact(entries);
    note(QStringLiteral("character_data: ") + previewText(characterData, kLogPreviewLength));
    note(QStringLiteral("recent_chat_history: ") + previewText(recentChatHistory, kLogPreviewLength));

    // Without a usable api object the lookups below run on {}, and the model falls back to the
    // built-in default.
    const Json api = m_state.api().is_object() ? m_state.api() : Json::object();
    // A service already held by the session is reused; api only matters for building a missing
    // one. The model name, in contrast, is worked out again on each call.
    if (!m_state.summaryService && summaryServiceFactory) m_state.summaryService = summaryServiceFactory(api);
    note(QStringLiteral("summaryModel: %1, chatModel: %2")
             .arg(jsonText(api, "summaryModel"), jsonText(api, "chatModel")));
    const QString model = summaryModelOf(api);
    note(QStringLiteral("model: ") + model);
    note(QStringLiteral("summary service ready: ") +
         (m_state.summaryService ? QStringLiteral("yes") : QStringLiteral("no")));
    // Caught by updateRoleInfoNotebook, which logs it. Nothing has been written at this point.
    if (!m_state.summaryService) throw std::runtime_error("no summary service");

    const ContextAssembler& context = m_engine.context();
    const QString tpl = context.processPromptTemplate(promptKeyName(PromptKey::characterInfoExtractorPrompt),
                                                      PromptTemplates::characterInfoExtractorPrompt());
    const QString prompt =
        PromptTemplates::evalWithTime(tpl, TextMap{{QStringLiteral("character_data"), characterData},
                                                   {QStringLiteral("recent_chat_history"), recentChatHistory},
                                                   {QStringLiteral("user"), context.getUserName()},
                                                   {QStringLiteral("char"), context.getCharName()}});
    note(QStringLiteral("prompt: ") + previewText(prompt, 1000));

    AIChatRequest request;
    request.model = model;
    // The whole prompt, dialogue included, travels as a single system message.
    request.messages = {AIMessage{AIMessageRole::system, prompt, std::nullopt}};
    std::shared_ptr<AIService> service = m_state.summaryService;  // kept alive across the wait
    auto ask = service->createChatCompletion(request);
    const AIChatResponse response = co_await std::move(ask);
    note(QStringLiteral("raw reply: ") + previewText(response.content, kLogPreviewLength));
    // Reasoning has to go before the search for JSON, since a bracket inside it could otherwise be
    // taken for the answer.
    const QString filtered = ThinkTagFilter::filter(response.content);
    note(QStringLiteral("filtered reply: ") + previewText(filtered, kLogPreviewLength));

    const Json extracted = JsonExtractor::extractFirstJson(filtered);
    note(QStringLiteral("JSON type: ") + QString::fromLatin1(typeName(extracted)));
    // Only a top-level array is accepted; a lone object is refused even if its fields are right.
    // An empty array passes, writes nothing and gives no notice.
    if (!extracted.is_array()) {
        note(QStringLiteral("extracted data is not a List"));
        co_return;
    }

    int updated = 0;
    for (const Json& element : extracted) {
        if (!element.is_object()) continue;
        // A null name is treated as missing, and a name of another type, such as a number, is
        // turned into text.
        const QString name =
            element.contains("name") && !element["name"].is_null() ? jsonAsText(element["name"]) : QString();
        const auto info = element.find("upserted_info");
        // Missing, null and "" all mean there is nothing to store. Other values pass, so {} or 0
        // is written as the text "{}" or "0".
        const bool hasInfo =
            info != element.end() && !info->is_null() && !(info->is_string() && info->get<std::string>().empty());
        if (name.isEmpty() || !hasInfo) {
            note(QStringLiteral("skip entry: invalid name or empty info"));
            continue;
        }
        // Strings are stored bare, without JSON quotes, and everything else as compact JSON, which
        // the decoding step of the next load turns back into structure.
        const QString value = info->is_string() ? toQ(info->get<std::string>()) : dumpCompact(*info);
        auto write = db.setKvData(chatId, kCategory, name, value);
        co_await std::move(write);
        // Counts writes, not distinct names: two elements with the same name add 2.
        ++updated;
        note(QStringLiteral("saved %1 (%2 characters)").arg(name).arg(value.size()));
    }
    note(QStringLiteral("updated entries: ") + QString::number(updated));
    if (updated > 0)
        person().notify(ChatSessionHost::Notice::info,
                        pickText("角色记事本数据已更新", "The character's notebook was updated"));
}

}  // namespace vorel
