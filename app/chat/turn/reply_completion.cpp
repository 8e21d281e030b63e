/*
 * Runs the follow-up work after a reply was stored, as one chain of awaited steps driven by
 * handleResponseComplete. The memory step first decides in extractMemories whether it is due, then
 * runExtraction asks the summary model, stores what it returns and updates the role notebook.
 * Speech, LivePage and the automatic rewrite look at the last loaded message and do nothing unless
 * it has the assistant role. An undo can arrive during a wait, so m_state.undoTriggered is read
 * again at several points, and a raised flag ends the chain there. A std::exception from one of
 * these steps is logged and the next step still runs.
 */
#include "chat/turn/reply_completion.h"

#include "ai/ai_service.h"
#include "ai/ai_service_factory.h"
#include "chat/chat_switches.h"
#include "chat/session/chat_session.h"
#include "chat/session/chat_session_host.h"
#include "chat/turn/chat_session_state.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/context_assembler.h"
#include "chat/turn/rewrite_controller.h"
#include "chat/turn/role_notebook_updater.h"
#include "chat/turn/turn_driver.h"
#include "chat/turn/turn_event_progress.h"
#include "chat/turn/undo_backups.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "prompt/json_extractor.h"
#include "prompt/json_text.h"
#include "prompt/prompt_key.h"
#include "prompt/prompt_templates.h"
#include "prompt/think_tag_filter.h"
#include "prompt/thinking_log.h"
#include "storage/message_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/notebook_store.h"
#include "storage/stores/preference_value_store.h"
#include "worldinfo/memory_service.h"
#include "worldinfo/vectorization_service.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <algorithm>
#include <stdexcept>

namespace vorel {

namespace {

// Reads a setting that may be stored as a number or as text. 6.9 is cut to 6 and " 12 " gives 12,
// while a missing key, a boolean or text such as "abc" gives the fallback.
int intValue(const Json& record, const char* key, int fallback) {
    const auto it = record.find(key);
    if (it == record.end()) return fallback;
    if (it->is_number_integer()) return int(it->get<qint64>());
    if (it->is_number()) return int(it->get<double>());
    if (it->is_string()) {
        bool ok = false;
        const int n = toQ(it->get<std::string>()).trimmed().toInt(&ok);
        if (ok) return n;
    }
    return fallback;
}

// Returns a copy, and an empty object for a missing key or a value of another type, so callers can
// look up keys without checking first.
Json objectOf(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_object() ? *it : Json::object();
}

// Numbers and booleans count as filled, even 0 and false; only null, empty text and empty
// containers are blank.
bool isBlank(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return value.get<std::string>().empty();
    if (value.is_array() || value.is_object()) return value.empty();
    return false;
}

}  // namespace

ReplyCompletion::ReplyCompletion(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session)
    : TurnComponent(engine, state, session) {
    summaryServiceFactory = [](const Json& api) -> std::shared_ptr<AIService> {
        return AIServiceFactory::createSummaryService(api);
    };
}

bool ReplyCompletion::extractionDue(int userTurns, int trigger, int minMessages) {
    // A trigger below 1 would never divide the turns (or divide by zero): it means every turn.
    trigger = std::max(trigger, 1);
    // One user turn counts as two messages, its own and the reply. With trigger 3 and minimum 6,
    // turn 3 is due (2 * 3 >= 6 and 3 % 3 == 0), turns 4 and 5 are not, and turn 6 is due again.
    return 2 * userTurns >= minMessages && userTurns % trigger == 0;
}

int ReplyCompletion::extractionWindow(int trigger, int minMessages) {
    // At least the messages of one whole trigger interval, so no turn falls between two
    // extractions: trigger 5 with minimum 6 reads 10 messages. Trigger 1 with minimum 6 reads 6,
    // so neighbouring windows overlap. The result is never below 2.
    return std::max(minMessages, 2 * std::max(trigger, 1));
}

QString ReplyCompletion::dialogueText(const Json& messages) {
    const QString userLabel = pickText("用户：", "User:");
    const QString assistantLabel = pickText("助手：", "Assistant:");
    QStringList lines;
    if (messages.is_array()) {
        for (const Json& m : messages) {
            // Every role other than "user" is written with the assistant label. Input that is not
            // an array leaves the text empty.
            const QString label = jsonText(m, "role") == QLatin1String("user") ? userLabel : assistantLabel;
            lines << label + QLatin1Char(' ') + ThinkTagFilter::filter(jsonText(m, "content"));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// Looks at the loaded messages, not at the store; an empty list answers false, which also keeps
// back() from being called on it.
bool ReplyCompletion::lastIsAssistant() const {
    const Json& messages = m_state.messages();
    return !messages.empty() && jsonText(messages.back(), "role") == QLatin1String("assistant");
}

QCoro::Task<void> ReplyCompletion::handleResponseComplete() {
    // Comes before the memory step, because runExtraction creates a new state backup for this
    // reply.
    m_engine.undo().resetUndoBackupState();
    // Has to be cleared before the automatic rewrite below, since regenerateAIResponse returns at
    // once while isSending is set.
    m_state.isSending = false;
    emit m_session.requestStateChanged();
    if (m_state.undoTriggered) co_return;

    if (isOn(m_state.chatRecord, chat_switches::longTermMemory)) {
        auto extract = extractMemories();
        const bool goOn = co_await std::move(extract);
        // False means an undo stopped the turn. A skipped or failed extraction answers true, so
        // the draft, event and speech steps still run.
        if (!goOn) co_return;
    }

    if (m_state.focusInputAfterSend) emit m_session.focusInputRequested(true);

    // The draft is deleted only once the undo checks of the memory step have passed; a failure
    // costs nothing but a log line.
    try {
        auto stores = m_state.stores;
        stores->preferences().deleteDraftMessage(m_state.chatId());
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error deleting draft message: ") + errorText(e));
    }

    auto pause = QCoro::sleepFor(eventCheckDelay);
    co_await std::move(pause);
    // An undo during the pause rolled this reply back: nothing below may act on it any more.
    if (m_state.undoTriggered) co_return;

    try {
        auto check = m_engine.events().checkEventCompleteAfterReply();
        co_await std::move(check);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error checking event completion: ") + errorText(e));
    }

    // Awaited, so LivePage opens and the rewrite question appears only after the speech has ended.
    auto speak = readAloud();
    co_await std::move(speak);
    launchLivePage();

    // A reply marked as a rewrite request is not rewritten again, which would otherwise ask for a
    // rewrite after each rewritten reply. The mark is cleared below, so the next reply is judged
    // afresh.
    if (m_state.autoRewriteEnabled && lastIsAssistant() && !m_state.isRewriteRequest) {
        // The reply is already stored: a failing rewrite must not reach the turn driver, which would
        // roll back (delete) the reply and the user message of this turn.
        try {
            auto rewrite = m_engine.rewrite().regenerateAIResponse();
            co_await std::move(rewrite);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("Automatic rewrite failed: ") + errorText(e));
            ThinkingLog::log(QStringLiteral("[Rewrite] Automatic rewrite failed: ") + errorText(e));
        }
    }
    m_state.isRewriteRequest = false;
}

// ---- Memory extraction ----

QCoro::Task<bool> ReplyCompletion::extractMemories() {
    const Json& record = m_state.chatRecord;
    // True tells the caller to go on with the remaining steps; it does not say that anything was
    // extracted.
    if (!isOn(record, chat_switches::autoExtractMemory)) {
        ThinkingLog::log(QStringLiteral("Auto extract memory is off, skip memory extraction"));
        co_return true;
    }

    int userTurns = 0;
    // A failed count skips the extraction: the stored reply must not be lost over it. The chat is
    // counted a page at a time, so a long chat is never held whole.
    try {
        if (!m_state.messageManager) throw std::runtime_error("no message manager");
        // The callback returns true to keep walking to older pages. It adds to userTurns by
        // reference, which holds because the walk is awaited in this same coroutine, whose frame
        // keeps the variable.
        auto counting = m_state.messageManager->walkBackward([&userTurns](const Json& page) {
            for (const Json& m : page)
                if (jsonText(m, "role") == QLatin1String("user")) ++userTurns;
            return true;
        });
        co_await std::move(counting);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error counting user turns: ") + errorText(e));
        co_return true;
    }

    const int trigger = intValue(record, "memory_extraction_trigger", 1);
    const int minMessages = intValue(record, "memory_extraction_min_messages", 6);
    if (!extractionDue(userTurns, trigger, minMessages)) {
        ThinkingLog::log(QStringLiteral("Auto extract memory is skiped, skip memory extraction"));
        co_return true;
    }
    // Counting a long chat takes several waits in which an undo can arrive, so the flag is checked
    // before the request is opened.
    if (m_state.undoTriggered) co_return false;

    m_engine.driver().startRequest();
    // Stays true when runExtraction throws, because the assignment is then never reached: a failed
    // extraction does not end the chain. Catching here also lets endRequest follow startRequest
    // after such a failure.
    bool goOn = true;
    try {
        auto run = runExtraction();
        goOn = co_await std::move(run);
    } catch (const std::exception& e) {
        ThinkingLog::log(QStringLiteral("Error extracting memory: ") + errorText(e));
    }
    m_engine.driver().endRequest();
    co_return goOn;
}

QCoro::Task<bool> ReplyCompletion::runExtraction() {
    // Copies instead of references: this method waits many times, and the settings read after a
    // wait must be the ones it started with.
    const Json record = m_state.chatRecord;
    const QString chatId = m_state.chatId();
    const Json api = m_state.api().is_object() ? m_state.api() : Json::object();

    // A new service is built for each extraction, so it follows the API configuration of this
    // moment.
    if (summaryServiceFactory) m_state.summaryService = summaryServiceFactory(api);
    auto memoryService = m_state.memoryService ? m_state.memoryService : std::make_shared<MemoryService>();
    auto loadMemories = memoryService->getEnabledMemories(chatId);
    const QStringList existing = co_await std::move(loadMemories);

    const int trigger = intValue(record, "memory_extraction_trigger", 1);
    const int minMessages = intValue(record, "memory_extraction_min_messages", 6);
    const int window = extractionWindow(trigger, minMessages);
    Json shown = Json::array();
    {
        const Json& loaded = m_state.messages();
        const size_t total = loaded.size();
        // Takes the newest messages: of 10 loaded with a window of 6 it starts at index 4, and
        // with fewer than 6 loaded it starts at 0. The comparison comes first because the
        // subtraction is unsigned and would wrap around.
        const size_t first = total > size_t(window) ? total - size_t(window) : 0;
        for (size_t i = first; i < total; ++i) shown.push_back(loaded[i]);
    }
    const QString dialogue = dialogueText(shown);

    const QString currentTime =
        QDateTime::currentDateTime().toString(pickText("yyyy年MM月dd日HH点", "yyyy/MM/dd HH:mm"));
    const QString model = RoleNotebookUpdater::summaryModelOf(api);
    const ContextAssembler& context = m_engine.context();
    const QString tpl = context.processPromptTemplate(promptKeyName(PromptKey::memoryExtractorPrompt),
                                                      PromptTemplates::memoryExtractorPrompt());
    // The memories already enabled for the chat go into the prompt with the names, the time and
    // the last knowledge text, which is empty when none was kept.
    const QString prompt = PromptTemplates::evalWithTime(
        tpl, TextMap{{QStringLiteral("memories"), existing.join(QLatin1Char('\n'))},
                     {QStringLiteral("current_time"), currentTime},
                     {QStringLiteral("char"), context.getCharName()},
                     {QStringLiteral("user"), context.getUserName()},
                     {QStringLiteral("knowledge_content"), m_state.lastKnowledgeBaseContent.value_or(QString())}});

    AIChatRequest request;
    request.model = model;
    request.messages = {AIMessage{AIMessageRole::system, prompt, std::nullopt},
                        AIMessage{AIMessageRole::user,
                                  pickText("对话：", "Dialog: ") + dialogue +
                                      pickText("，提取结果（json）：", ", extract result (json):"),
                                  std::nullopt}};
    if (!m_state.summaryService && summaryServiceFactory) m_state.summaryService = summaryServiceFactory(api);
    if (!m_state.summaryService) throw std::runtime_error("no summary service");
    std::shared_ptr<AIService> service = m_state.summaryService;  // kept alive across the wait
    auto ask = service->createChatCompletion(request);
    const AIChatResponse response = co_await std::move(ask);

    // An empty answer skips the storing and goes straight to the notebook update.
    if (!response.content.isEmpty()) {
        bool stopped = false;
        // Covers parsing and storing alike: whatever fails in here is logged, and the notebook
        // update below still runs.
        try {
            const Json extracted = JsonExtractor::extractFirstJson(ThinkTagFilter::filter(response.content));
            // Only a non-empty array is stored. An object, or an empty list when nothing was worth
            // keeping, leaves the memories as they are.
            if (extracted.is_array() && !extracted.empty()) {
                QStringList memories;
                for (const Json& item : extracted) memories << jsonValueText(item);

                const bool saveToKb = isOn(record, chat_switches::saveMemoryToKnowledgeBook);
                const QString kbFile = jsonText(record, "memory_kb_file");
                // Both the switch and a file name are needed for the knowledge book; otherwise the
                // memories go to the memory service.
                const bool kbRoute = saveToKb && !kbFile.isEmpty();
                if (m_state.undoTriggered) {
                    stopped = true;
                } else {
                    // The backup is awaited before the first write. The undo flag is read before
                    // it and again after it, since the undo may come while the backup is being
                    // made.
                    auto backup = m_engine.undo().createStateBackup(
                        kbRoute, kbRoute && m_state.vectorizationService != nullptr, !saveToKb);
                    co_await std::move(backup);
                    stopped = m_state.undoTriggered;
                }
                if (!stopped) {
                    bool toast = false;
                    if (kbRoute) {
                        auto stores = m_state.stores;
                        auto append = stores->knowledgeBooks().appendKnowledgeBookContent(kbFile, memories);
                        co_await std::move(append);
                        if (auto vectors = m_state.vectorizationService) {
                            auto embed = vectors->getEmbeddings(memories);
                            const std::vector<EmbeddingVector> embeddings = co_await std::move(embed);
                            // Text and vector are paired by index below, so a shorter list would
                            // be read past its end and a longer one could pair them wrongly.
                            // Throwing here stops before any vector is appended, and no toast is
                            // shown.
                            if (embeddings.size() != size_t(memories.size()))
                                throw std::runtime_error("embedding count does not match the memories");
                            Json entries = Json::array();
                            for (qsizetype i = 0; i < memories.size(); ++i)
                                entries.push_back(
                                    {{"content", toStd(memories[i])}, {"embeddings", embeddings[size_t(i)]}});
                            auto appendVectors = stores->knowledgeBooks().appendVectorizedContent(kbFile, entries);
                            co_await std::move(appendVectors);
                        }
                        toast = true;
                    } else {
                        auto save = memoryService->saveMemory(
                            chatId, memories, isOn(record, chat_switches::addTimeToMemory),
                            intValue(record, "max_memories", MemoryService::kDefaultMaxMemories));
                        const Json saved = co_await std::move(save);
                        const auto updated = saved.find("update");
                        // The toast is held back only when the result says "update": true. A
                        // missing or non-boolean value counts as new memories and shows it.
                        toast = !(updated != saved.end() && updated->is_boolean() && updated->get<bool>());
                    }
                    if (toast) {
                        // A single memory is shown with its text, several only as a number: three
                        // give "Remembered 3 new information".
                        person().notify(
                            ChatSessionHost::Notice::info,
                            memories.size() == 1
                                ? pickText("记住了：", "Remembered: ") + memories.first()
                                : pickText("记住了%1条新信息", "Remembered %1 new information").arg(memories.size()));
                    }
                }
            }
        } catch (const std::exception& e) {
            ThinkingLog::log(QStringLiteral("Error parsing memory data: ") + errorText(e));
        }
        // Leaves before the notebook update, so an undone turn does not write to the notebook
        // either.
        if (stopped) co_return false;
    }

    try {
        auto notebook = m_engine.notebook().updateRoleInfoNotebook(dialogue);
        co_await std::move(notebook);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error updating role notebook: ") + errorText(e));
    }
    co_return true;
}

// ---- Read-aloud and LivePage ----

QCoro::Task<void> ReplyCompletion::readAloud() {
    if (!m_state.autoSpeechEnabled || !lastIsAssistant()) co_return;
    try {
        const Json role = objectOf(m_state.chatRecord, "role");
        const Json api = m_state.api();
        // Speech needs both voice settings in the role and a speech model in the API
        // configuration. Missing either is a normal setup, so nothing is logged.
        if (isBlank(role.value("language_params", Json())) || jsonText(api, "speechModel").isEmpty()) co_return;
        ChatSessionHost& host = m_session.host();
        if (!host.speaksReplies()) {
            logLine(QStringLiteral("Read-aloud is not available yet: the reply is not spoken"));
            co_return;
        }
        const QString content = jsonText(m_state.messages().back(), "content");
        const QString filter = jsonText(role, "speech_content_filter", QStringLiteral("outside_brackets"));
        emit m_session.talkingChanged(true);
        // The inner try makes sure talkingChanged(false) follows talkingChanged(true) when
        // speakReply throws; with only the outer one the views would go on showing speech.
        try {
            auto speak = host.speakReply(content, api, role, filter);
            co_await std::move(speak);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("Error reading the reply aloud: ") + errorText(e));
        }
        emit m_session.talkingChanged(false);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error reading the reply aloud: ") + errorText(e));
    }
}

void ReplyCompletion::launchLivePage() {
    // Checked again here because speech may have taken a while and the last loaded message may
    // have changed since.
    if (!isOn(m_state.chatRecord, chat_switches::autoLaunchLivePage) || !lastIsAssistant()) return;
    ChatSessionHost& host = m_session.host();
    if (!host.opensLivePages()) {
        logLine(QStringLiteral("LivePage auto launch is not available yet: nothing is opened"));
        return;
    }
    try {
        // Called without waiting. An exception is caught so that the automatic rewrite after it
        // still gets its turn.
        host.openLivePage(jsonText(m_state.messages().back(), "content"));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error launching LivePage: ") + errorText(e));
    }
}

}  // namespace vorel
