/*
 * Archives a chat into a titled history snapshot and can then turn the archived text into a
 * long-term memory. The two confirm methods ask for a title and hand over to startNewTopic, which
 * reads all messages, has a title generated if none was given, saves the snapshot, compares it
 * with the originals and only then removes messages. A new topic clears the whole chat, while a
 * backtrack passes a message id and keeps the rows up to it. After a new topic the archived
 * messages may go on, detached, to the summary dialog and from there to the summary request. Both
 * model requests take their model name, system prompt and service settings from the chat's API
 * configuration.
 */
#include "chat/turn/topic_controller.h"

#include "ai/ai_error.h"
#include "ai/ai_service.h"
#include "ai/ai_service_factory.h"
#include "chat/chat_switches.h"
#include "chat/session/chat_session.h"
#include "chat/session/chat_session_host.h"
#include "chat/turn/chat_session_state.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/context_assembler.h"
#include "chat/turn/turn_driver.h"
#include "core/async.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "prompt/prompt_templates.h"
#include "prompt/think_tag_filter.h"
#include "prompt/thinking_log.h"
#include "storage/message_manager.h"
#include "storage/record_clock.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_history_store.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/knowledge_book_store.h"
#include "worldinfo/memory_service.h"
#include "worldinfo/vectorization_service.h"

#include <QPointer>
#include <stdexcept>

namespace vorel {

namespace {

QString emptyConversationText() { return pickText("当前对话为空", "Current conversation is empty"); }

// Sent as the user turn that closes the summary request. Its length is also subtracted in
// summaryHistoryBudget, so a longer text here leaves less room for the history.
QString closingInstruction() {
    return pickText("请分析以上对话历史并生成详细总结",
                    "Please analyze the above conversation history and generate detailed summary");
}

}  // namespace

TopicController::TopicController(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session)
    : TurnComponent(engine, state, session) {
    // Both the title and the summary request build their service through this member, so assigning
    // another factory redirects both. It must be callable before either of them runs.
    summaryServiceFactory = [](const Json& api) {
        return std::shared_ptr<AIService>(AIServiceFactory::createSummaryService(api));
    };
}

// Gives back an object in every case, an empty one when the configuration is something else, so
// the lookups by key in the callers find a missing key rather than a wrong type.
Json TopicController::apiConfig() const {
    Json api = m_state.api();
    return api.is_object() ? api : Json::object();
}

// Takes the first non-empty name: the summary model, then the chat model, then the fixed default.
// With summaryModel "" and chatModel "m1" the result is "m1".
QString TopicController::summaryModel() const {
    const Json api = apiConfig();
    QString model = jsonText(api, "summaryModel");
    if (model.isEmpty()) model = jsonText(api, "chatModel");
    if (model.isEmpty()) model = QStringLiteral("gpt-4o-mini");
    return model;
}

// Must run on an empty list for the prompt to come first, as both callers do. The names are filled
// in only while role play is on; otherwise the configured text is sent unchanged.
void TopicController::addApiSystemPrompt(QList<AIMessage>& messages) const {
    QString system = jsonText(apiConfig(), "apiSystemPrompt");
    if (system.isEmpty()) return;
    if (isOn(m_state.chatRecord, chat_switches::rolePlay)) {
        TextMap names;
        names.set(QStringLiteral("char"), m_engine.context().getCharName());
        names.set(QStringLiteral("user"), m_engine.context().getUserName());
        system = PromptTemplates::evalWithTime(system, names);
    }
    messages.push_back(AIMessage{AIMessageRole::system, system, std::nullopt});
}

// ---- Dialogs ----

QCoro::Task<std::optional<Json>> TopicController::showTopicInputDialog(
    bool persistentMemoryOn, std::optional<QString> descriptionText, std::optional<QString> persistentMemorySubtitle) {
    ChatSessionHost::TextQuestion question;
    question.title = pickText("新话题标题", "New topic");
    question.message = descriptionText.value_or(QString());
    question.hint = pickText("请输入话题标题（可以为空）", "Please enter a topic title (it may be empty)");
    // The checkbox for the index is set up only when persistent memory is on. The result below
    // tests the same flag again, so without the option "clearIndex" is false whatever the host
    // returns.
    if (persistentMemoryOn) {
        question.optionHeading = pickText("永久记忆设置", "Persistent memory setting");
        question.optionLabel = pickText("清除永久记忆索引", "Clear persistent memory index");
        question.optionNote = persistentMemorySubtitle.value_or(
            pickText("清除后，归档的内容将不参与永久记忆的全文检索",
                     "After clearing, the archived content will not participate in full-text search of permanent "
                     "memory"));
    }
    question.cancelLabel = pickText("取消", "Cancel");
    question.acceptLabel = pickText("继续", "Continue");
    auto asking = person().askText(std::move(question));
    const std::optional<ChatSessionHost::TextAnswer> answer = co_await std::move(asking);
    if (!answer) co_return std::nullopt;
    // A title of blanks counts as no title: "  " trims to "" and becomes null in the result, which
    // in the end makes startNewTopic generate one.
    const QString title = answer->text.trimmed();
    co_return Json{{"title", title.isEmpty() ? Json(nullptr) : Json(toStd(title))},
                   {"clearIndex", persistentMemoryOn && answer->optionChecked}};
}

// ---- New topic and backtrack ----

QCoro::Task<void> TopicController::confirmAndStartNewTopic() {
    // Checked before the dialog so that nobody types a title for nothing. startNewTopic checks
    // again, because it can be called directly and the messages may change while the dialog is
    // open.
    if (m_state.messages().empty()) {
        person().notify(ChatSessionHost::Notice::warning, emptyConversationText());
        co_return;
    }
    auto asked =
        showTopicInputDialog(isOn(m_state.chatRecord, chat_switches::persistentMemory), std::nullopt, std::nullopt);
    const std::optional<Json> answer = co_await std::move(asked);
    // Cancelling ends here with nothing changed: isSending is set and messages are read only
    // inside startNewTopic.
    if (!answer) co_return;
    const QString title = jsonText(*answer, "title");
    auto start = startNewTopic(std::nullopt, title.isEmpty() ? std::nullopt : std::optional<QString>(title),
                               answer->value("clearIndex", false) == true);
    co_await std::move(start);
}

// Differs from confirmAndStartNewTopic in its texts and in passing the message id on, which makes
// clearArchived keep the messages up to that id. The id is taken by value because the coroutine
// still needs it after the dialog's wait.
QCoro::Task<void> TopicController::confirmAndStartBacktrack(QString messageId) {
    if (m_state.messages().empty()) {
        person().notify(ChatSessionHost::Notice::warning, emptyConversationText());
        co_return;
    }
    auto asked = showTopicInputDialog(
        isOn(m_state.chatRecord, chat_switches::persistentMemory),
        pickText("确定要将当前对话归档到历史话题，并从当前消息开始新话题吗？",
                 "Are you sure you want to archive the current conversation to the history topic and start a new "
                 "topic from the current message?"),
        pickText("仅清除从此消息之后的永久记忆索引，之前的条目保留",
                 "Only clear the persistent memory index from this message onward; earlier entries are kept"));
    const std::optional<Json> answer = co_await std::move(asked);
    if (!answer) co_return;
    const QString title = jsonText(*answer, "title");
    auto start = startNewTopic(messageId, title.isEmpty() ? std::nullopt : std::optional<QString>(title),
                               answer->value("clearIndex", false) == true);
    co_await std::move(start);
}

// Asks the model for a title from the end of the conversation. An exception from the call passes
// through to startNewTopic, where it stops the archive before anything is saved or removed.
QCoro::Task<QString> TopicController::generateTitle(Json all) {
    QString conversation;
    const size_t count = all.size();
    // Starts six messages from the end: 10 messages give indexes 4 to 9, and 4 messages give 0 to
    // 3. The comparison comes first because the count is unsigned and 4 - 6 would wrap to a huge
    // index.
    for (size_t i = count > 6 ? count - 6 : 0; i < count; ++i) {
        const bool isUser = jsonText(all[i], "role") == QLatin1String("user");
        conversation += (isUser ? QStringLiteral("User") : QStringLiteral("Assistant")) + QStringLiteral(": ") +
                        ThinkTagFilter::filter(jsonText(all[i], "content")) + QLatin1Char('\n');
    }
    // Drops the newline after the last line; the check skips this for an empty conversation.
    if (!conversation.isEmpty()) conversation.chop(1);
    TextMap values;
    values.set(QStringLiteral("conversation"), conversation);
    const QString prompt = PromptTemplates::evalWithTime(
        m_engine.context().processPromptTemplate(QStringLiteral("titlePrompt"), PromptTemplates::titlePrompt()),
        values);

    AIChatRequest request;
    request.model = summaryModel();
    addApiSystemPrompt(request.messages);
    request.messages.push_back(AIMessage{AIMessageRole::user, prompt, std::nullopt});

    person().notify(ChatSessionHost::Notice::info, pickText("正在生成标题...", "Generating title..."));
    // The service made here is kept in the session state and used again for later titles, so a
    // change of API configuration reaches it only once that pointer has been reset. The summary
    // request, by contrast, builds a new service each time.
    if (!m_state.summaryService) m_state.summaryService = summaryServiceFactory(apiConfig());
    // This copy keeps the service alive across the wait even if the session state drops or
    // replaces its own pointer meanwhile.
    std::shared_ptr<AIService> service = m_state.summaryService;
    auto call = service->createChatCompletion(request);
    const AIChatResponse response = co_await std::move(call);
    QString title;
    if (!response.content.isEmpty()) title = ThinkTagFilter::filter(response.content.trimmed(), true);
    // Covers both an empty answer and one with nothing left after the thinking is filtered out, so
    // the archive is not saved under an empty title.
    if (title.isEmpty()) title = pickText("历史记录", "History record");
    co_return title;
}

// Reads the snapshot back from the store and throws unless it matches the messages in memory.
// startNewTopic removes messages only after this has returned, so a throw here leaves the
// conversation untouched.
QCoro::Task<void> TopicController::verifySnapshot(QString historyId, Json all) {
    auto read = m_state.stores->chatHistories().getChatHistory(m_state.chatId(), historyId);
    const std::optional<Json> snapshot = co_await std::move(read);
    const QString saveFailed = pickText("历史记录保存失败，请重试", "Archiving the conversation failed, please try again");
    if (!snapshot || !snapshot->is_object() || !snapshot->contains("messages") || !(*snapshot)["messages"].is_array())
        throw std::runtime_error(saveFailed.toStdString());
    const Json& saved = (*snapshot)["messages"];
    // A differing count gets its own message with both numbers: 3 saved out of 5 fills %1 with 3
    // and %2 with 5.
    if (saved.size() != all.size()) {
        throw std::runtime_error(
            pickText("历史记录消息数量不一致，已保存 %1 条，应有 %2 条",
                     "History record message count mismatch, saved %1 messages, should have %2 messages")
                .arg(saved.size())
                .arg(all.size())
                .toStdString());
    }
    // Same count is not enough to delete the originals: every message must be the one archived.
    for (size_t i = 0; i < all.size(); ++i) {
        // Compares by position, so the store has to return the messages in the order they were
        // saved. Only id and content decide; a difference in another field passes.
        if (jsonText(saved[i], "id") != jsonText(all[i], "id") ||
            jsonText(saved[i], "content") != jsonText(all[i], "content"))
            throw std::runtime_error(saveFailed.toStdString());
    }
}

// Removes the archived messages and puts them back if that, or the record update after it, throws.
// The parameters are held by value, so the list needed for restoring stays valid through all the
// waits.
QCoro::Task<void> TopicController::clearArchived(std::optional<QString> messageId, bool shouldClearIndex, Json all) {
    std::shared_ptr<MessageManager> manager = m_state.messageManager;
    Json removed = Json::array();
    // Messages with a row id above this one are noted for restoring. With messageId "12" and rows
    // 10 to 14 those are 13 and 14; without a messageId the whole conversation is noted.
    const qint64 keepUpTo = messageId ? messageId->toLongLong() : 0;
    for (const Json& message : all)
        if (!messageId || MessageManager::rowIdOf(message) > keepUpTo) removed.push_back(message);

    // The exception is kept and handled after the block because co_await is not allowed inside a
    // catch handler, and restoring has to wait for the store.
    std::exception_ptr failure;
    try {
        if (messageId) {
            auto clear = manager->clearMessagesSince(*messageId, shouldClearIndex);
            co_await std::move(clear);
        } else {
            auto clear = manager->clearMessages(shouldClearIndex);
            co_await std::move(clear);
        }
        // The chat moves up the list; nothing else of its record is written.
        auto save = m_state.stores->chats().updateChatRecordKeys(m_state.chatId(), Json::object());
        co_await std::move(save);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;

    // The archive did not complete: the conversation comes back as it was.
    for (const Json& message : removed) {
        // Each message has its own try, so one that can't be restored is logged and the rest still
        // get their turn.
        try {
            auto restore = manager->restoreMessage(message);
            co_await std::move(restore);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("Topic archive: restoring message ") + jsonText(message, "id") +
                    QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
        }
    }
    // The caller gets the error that stopped the clearing, not one from restoring, and
    // startNewTopic shows it to the user.
    std::rethrow_exception(failure);
}

// Runs the archive from reading to clearing. Its order carries the guarantee: title, save and
// verify come before the first removal, so a failure in one of them needs no undoing. Errors end
// in a notice and are not passed on to the caller.
QCoro::Task<void> TopicController::startNewTopic(std::optional<QString> messageId, std::optional<QString> title,
                                                 bool shouldClearIndex) {
    if (m_state.messages().empty()) {
        person().notify(ChatSessionHost::Notice::warning, emptyConversationText());
        co_return;
    }
    // While this is set TurnDriver::sendMessage returns at once, so no new turn starts between
    // reading the messages and clearing them. isRequesting is left alone, and abortCurrentRequest
    // does nothing on the strength of this flag.
    m_state.isSending = true;
    emit m_session.requestStateChanged();
    person().notify(ChatSessionHost::Notice::info, pickText("正在归档...", "Archiving..."));

    std::exception_ptr failure;
    try {
        // The archive holds the whole conversation, so this is the one place that reads all of it.
        auto read = m_state.messageManager->getAllMessages();
        const Json all = co_await std::move(read);
        // A given title that is blank after trimming is treated like a missing one and leads to a
        // model request for a title.
        QString topicTitle = title ? title->trimmed() : QString();
        if (topicTitle.isEmpty()) {
            auto generated = generateTitle(all);
            topicTitle = co_await std::move(generated);
        }
        auto save = m_state.stores->chatHistories().saveChatHistory(m_state.chatId(), all, topicTitle);
        const QString historyId = co_await std::move(save);
        // This has to stay between saving and clearing: it is the only check that the snapshot can
        // be read back before the originals go.
        auto verify = verifySnapshot(historyId, all);
        co_await std::move(verify);
        person().notify(ChatSessionHost::Notice::info,
                        pickText("检查归档数据一致，正在清除已归档消息...",
                                 "The archive is complete; clearing the archived messages..."));
        auto clear = clearArchived(messageId, shouldClearIndex, all);
        co_await std::move(clear);

        m_state.showTopicsButton = true;
        emit m_session.stateChanged();
        // A backtrack scrolls to the kept end of the chat and offers no summary, even with
        // long-term memory on; that question follows only a full clearing.
        if (messageId) {
            emit m_session.scrollToEndRequested();
            person().notify(ChatSessionHost::Notice::info,
                            pickText("历史记录恢复完成", "The archived conversation was restored"));
        } else if (isOn(m_state.chatRecord, chat_switches::longTermMemory)) {
            // Offered, not awaited: the chat is free for a new turn while the question is open.
            m_session.runDetached(showMemorySummaryDialog(all));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString error = errorText(failure);
        logLine(QStringLiteral("Start new topic failed: ") + error);
        person().notify(ChatSessionHost::Notice::error,
                        pickText("开始新话题失败: ", "Start new topic failed: ") + error);
    }
    // Reached after success and failure alike, since the catch above swallows the exception.
    // Leaving early between setting the flag and this line would keep the chat refusing new
    // messages.
    m_state.isSending = false;
    emit m_session.requestStateChanged();
}

// ---- Summary into memory ----

QCoro::Task<void> TopicController::showMemorySummaryDialog(Json messages) {
    ChatSessionHost::Question question;
    question.title = pickText("归档内容总结", "Summary of archived content");
    question.text = pickText("确定要总结已归档的对话内容并添加到长期记忆吗？这将帮助AI更好地记住重要信息。",
                             "Are you sure you want to summarize the archived conversation content and add it to the "
                             "long-term memory? This will help the AI better remember important information.");
    question.choices = {{pickText("跳过", "Skip")}, {pickText("总结", "Summary")}};
    auto asked = person().confirm(std::move(question));
    const bool confirmed = co_await std::move(asked);
    if (!confirmed) co_return;
    auto summary = summarizeAndAddToMemory(std::move(messages));
    co_await std::move(summary);
}

// Measures the summary prompt with an empty history and takes that, the closing instruction and a
// further 50 off maxTokens, which is used here as a number of characters. With maxTokens 4000, a
// prompt of 600 and an instruction of 80, 4000 - 600 - 80 - 50 leaves 3270. The result can be
// negative, in which case summaryHistoryText returns an empty text.
int TopicController::summaryHistoryBudget() const {
    TextMap empty;
    empty.set(QStringLiteral("conversation_history"), QString());
    const QString bare =
        PromptTemplates::evalWithTime(m_engine.context().processPromptTemplate(QStringLiteral("historySummaryPrompt"),
                                                                               PromptTemplates::historySummaryPrompt()),
                                      empty);
    return m_state.maxTokens - int(bare.size()) - int(closingInstruction().size()) - 50;
}

QString TopicController::summaryHistoryText(const Json& messages, int budget) const {
    const QString userName = m_engine.context().getUserName();
    const QString charName = m_engine.context().getCharName();
    QStringList kept;
    qint64 used = 0;
    const size_t count = messages.is_array() ? messages.size() : 0;
    // Counts down with an unsigned index: the test compares before it decrements, so 3 messages
    // give 2, 1, 0 and an empty list gives no pass.
    for (size_t i = count; i-- > 0;) {
        const Json& message = messages[i];
        const QString role = jsonText(message, "role");
        if (role == QLatin1String("system")) continue;
        const QString line = (role == QLatin1String("user") ? userName : charName) + QStringLiteral(": ") +
                             ThinkTagFilter::filter(jsonText(message, "content")) + QLatin1Char('\n');
        used += line.size();
        // Stops at the first line that doesn't fit instead of trying shorter older ones, so the
        // kept history has no gap in it. With a budget of 100 and lines of 40, 50 and 30 from the
        // newest back, the sums are 40, 90 and 120, and two lines stay. A sum equal to the budget
        // still fits.
        if (used > budget) break;
        // The walk goes from new to old, so each line is put in front to give reading order.
        kept.prepend(line);
    }
    return kept.join(QString());
}

// Requests a summary of the given messages and stores it in a knowledge book or in the chat's
// memories. Failures are shown and logged here, and none of those caught reaches the caller.
QCoro::Task<void> TopicController::summarizeAndAddToMemory(Json messages) {
    person().notify(ChatSessionHost::Notice::progress,
                    pickText("正在总结对话内容...", "Summarizing conversation content..."),
                    pickText("请稍候", "Please wait"));
    TurnDriver& driver = m_engine.driver();
    // Uses the same request flags as a normal turn: the views show a running request, and
    // sendMessage refuses new text until endRequest.
    driver.startRequest();
    const QString chatId = m_state.chatId();
    const Json& record = m_state.chatRecord;

    std::exception_ptr failure;
    try {
        // Falls back to a service of its own when the session has none. The local pointer keeps
        // either one alive until the summary is saved further down.
        auto memories = m_state.memoryService ? m_state.memoryService : std::make_shared<MemoryService>();
        auto existingTask = memories->getEnabledMemories(chatId);
        const QStringList existing = co_await std::move(existingTask);

        const QString history = summaryHistoryText(messages, summaryHistoryBudget());
        std::shared_ptr<AIService> service = summaryServiceFactory(apiConfig());
        if (!service) throw std::runtime_error("no summary service");

        AIChatRequest request;
        request.model = summaryModel();
        addApiSystemPrompt(request.messages);
        TextMap values;
        values.set(QStringLiteral("conversation_history"), history);
        values.set(QStringLiteral("existing_memories"), existing.join(QLatin1Char('\n')));
        values.set(QStringLiteral("user"), m_engine.context().getUserName());
        values.set(QStringLiteral("char"), m_engine.context().getCharName());
        request.messages.push_back(AIMessage{AIMessageRole::system,
                                             PromptTemplates::evalWithTime(m_engine.context().processPromptTemplate(
                                                                               QStringLiteral("historySummaryPrompt"),
                                                                               PromptTemplates::historySummaryPrompt()),
                                                                           values),
                                             std::nullopt});
        request.messages.push_back(AIMessage{AIMessageRole::user, closingInstruction(), std::nullopt});

        Json logged = Json::array();
        for (const AIMessage& m : request.messages)
            logged.push_back(Json{{"role", toStd(aiMessageRoleText(m.role))}, {"content", toStd(m.content)}});
        QString line = dumpCompact(logged);
        // Only the log line is cut, to 300 characters and three dots; the request keeps its full
        // text.
        if (line.size() > 300) line = line.left(300) + QStringLiteral("...");
        ThinkingLog::log(QStringLiteral("summaryPrompt: ") + line);

        auto call = service->createChatCompletion(request);
        const AIChatResponse response = co_await std::move(call);
        // Ended as soon as the answer is there, so the chat is usable again while the summary is
        // being stored.
        driver.endRequest();

        const QString filtered = ThinkTagFilter::filter(response.content);
        // Two kinds of nothing are told apart: no content at all is an error, while content that
        // was only thinking or blanks is just reported. Neither is stored.
        if (response.content.isEmpty()) {
            person().notify(ChatSessionHost::Notice::error,
                            pickText("总结失败，未收到响应", "The summary failed: no answer came"));
        } else if (filtered.trimmed().isEmpty()) {
            person().notify(ChatSessionHost::Notice::info,
                            pickText("未生成有效的总结内容", "No valid summary content generated"));
        } else {
            const QString summary = filtered.trimmed();
            const QString kbFile = jsonText(record, "memory_kb_file");
            // The switch alone is not enough; without a file name the summary goes to the chat's
            // memories instead.
            if (isOn(record, chat_switches::saveMemoryToKnowledgeBook) && !kbFile.isEmpty()) {
                auto stores = m_state.stores;
                auto append = stores->knowledgeBooks().appendKnowledgeBookContent(kbFile, QStringList{summary});
                co_await std::move(append);
                // The text is already in the book at this point, and the vector is an addition to
                // it. Without a vectorization service, or with no vector returned, the book has
                // the text alone.
                if (auto vectorization = m_state.vectorizationService) {
                    auto embed = vectorization->getEmbeddings(QStringList{summary});
                    const std::vector<EmbeddingVector> vectors = co_await std::move(embed);
                    if (!vectors.empty()) {
                        // One text was sent for embedding, so the first vector is the one that
                        // belongs to it.
                        Json chunk = Json{{"content", toStd(summary)}, {"embeddings", vectors.front()}};
                        auto appendVectors = stores->knowledgeBooks().appendVectorizedContent(kbFile, Json::array({chunk}));
                        co_await std::move(appendVectors);
                    }
                }
                person().notify(ChatSessionHost::Notice::info, pickText("创建成功", "Created"));
            } else {
                const bool addTime = isOn(record, chat_switches::addTimeToMemory);
                // The default stands unless the record holds a number, so a missing or wrongly
                // typed "max_memories" does not throw here.
                int maxMemories = MemoryService::kDefaultMaxMemories;
                if (record.contains("max_memories") && record["max_memories"].is_number())
                    maxMemories = record["max_memories"].get<int>();
                auto save = memories->saveMemory(chatId, QStringList{summary}, addTime, maxMemories);
                co_await std::move(save);
                person().notify(ChatSessionHost::Notice::info,
                                pickText("总结已添加到长期记忆", "Summary has been added to long term memory"));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failure before the answer arrived has skipped the call above, and without this one the
        // chat would stay marked as requesting.
        driver.endRequest();
        const QString error = errorText(failure);
        logLine(QStringLiteral("Error summarizing conversation: ") + error);
        person().notify(ChatSessionHost::Notice::error,
                        pickText("总结对话失败: ", "Summarizing the conversation failed: ") + error);
    }
}

}  // namespace vorel
