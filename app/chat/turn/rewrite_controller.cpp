/*
 * Replaces the last reply of a chat with a new one and can put the old text back.
 * regenerateAIResponse reads the last user message and what follows it from the store, asks the
 * user for advice, deletes those rows and sends the user's text again, with an extra prompt if
 * there is advice or a memory reference. The deleted rows stay in memory until a new reply is
 * found; without one, restorePair writes them back. m_state.lastRewrite links the replaced text to
 * the id of the new reply, which is what revertLastRewrite needs. The memory reference is
 * optional: failures in its lookup are logged and the rewrite goes on with what was found.
 */
#include "chat/turn/rewrite_controller.h"

#include "chat/chat_switches.h"
#include "chat/session/chat_session.h"
#include "chat/session/chat_session_host.h"
#include "chat/turn/chat_session_state.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/context_assembler.h"
#include "chat/turn/turn_driver.h"
#include "chat/turn/turn_event_progress.h"
#include "core/l10n.h"
#include "core/text_preview.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "storage/stores/preference_value_store.h"
#include "prompt/prompt_templates.h"
#include "prompt/think_tag_filter.h"
#include "prompt/thinking_log.h"
#include "storage/message_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/knowledge_book_store.h"
#include "worldinfo/vectorization_service.h"

#include <QPointer>
#include <QRegularExpression>
#include <algorithm>

namespace vorel {

namespace {

// Counted in UTF-16 units, as QString does.
constexpr int kQueryLimit = 4000;

// Every "▶︎…◀︎" marked keyword of a knowledge text, trimmed, without markers, first occurrence only.
QStringList markedKeywords(const QString& knowledgeText) {
    // Each marker is a triangle followed by U+FE0E, the selector for text display. A bare triangle
    // without it does not match.
    static const QString open = QString(QChar(0x25B6)) + QChar(0xFE0E);
    static const QString close = QString(QChar(0x25C0)) + QChar(0xFE0E);
    // The lazy group ends at the nearest closing marker, so two marked words on one line stay two
    // keywords. The dot does not match a line break, so a keyword cannot span lines.
    static const QRegularExpression pattern(QRegularExpression::escape(open) + QStringLiteral("(.*?)") +
                                            QRegularExpression::escape(close));
    QStringList keywords;
    auto it = pattern.globalMatch(knowledgeText);
    while (it.hasNext()) {
        QString word = it.next().captured(1).trimmed();
        if (word.isEmpty()) continue;
        // An opening marker inside a capture is removed here: ▶︎a▶︎b◀︎ captures a▶︎b and becomes
        // ab. Removing marks can leave spaces or nothing at all, hence the second trim and the
        // second empty check.
        word.remove(QChar(0x25B6)).remove(QChar(0x25C0)).remove(QChar(0xFE0E));
        word = word.trimmed();
        if (!word.isEmpty() && !keywords.contains(word)) keywords.push_back(word);
    }
    return keywords;
}

}  // namespace

RewriteController::RewriteController(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session)
    : TurnComponent(engine, state, session) {
    // The default resend goes through the turn driver. Being a member function object, it can be
    // exchanged without touching regenerateAIResponse; it captures this, so it must not be called
    // after the controller is gone.
    resend = [this](QString text, std::optional<QString> extraContext) {
        return m_engine.driver().sendMessage(std::move(text), false, std::move(extraContext), true);
    };
}

ChatSessionHost::TextQuestion RewriteController::adviceQuestion(bool memoryReference, bool offerRevert) {
    ChatSessionHost::TextQuestion question;
    question.title = pickText("确认重新生成", "Confirm regenerate");
    question.message = pickText("确定要重新生成AI回复吗？", "Are you sure you want to regenerate the AI response?");
    question.fieldLabel = pickText("重写意见（可选）：", "Rewrite suggestion (optional):");
    question.hint = pickText("请输入重写意见，例如：更简洁、更详细、换个角度……",
                             "For example: more concise, more detailed, from another perspective...");
    question.multiLine = true;
    question.optionLabel = pickText("使用记忆作为参考", "Use memory as reference");
    question.optionChecked = memoryReference;
    // The extra action is labelled only when there is something to revert. Choosing it comes back
    // as extraAction and leads to revertLastRewrite.
    if (offerRevert) question.extraActionTip = pickText("撤销上次替换", "Undo last replacement");
    question.cancelLabel = pickText("取消", "Cancel");
    question.acceptLabel = pickText("确认", "Confirm");
    return question;
}

// Gives one of three results: nothing when the user cancels, {"undo": true} for the extra action,
// or "confirmed" with the trimmed advice and the memory choice. The advice may be empty, which
// still confirms the rewrite.
QCoro::Task<std::optional<Json>> RewriteController::askForAdvice(bool memoryReference, bool offerRevert) {
    auto asking = person().askText(adviceQuestion(memoryReference, offerRevert));
    const std::optional<ChatSessionHost::TextAnswer> answer = co_await std::move(asking);
    if (!answer) co_return std::nullopt;
    if (answer->extraAction) co_return Json{{"undo", true}};
    co_return Json{{"confirmed", true},
                   {"rewriteSuggestion", toStd(answer->text.trimmed())},
                   {"memoryAsReference", answer->optionChecked}};
}

// ---- Preferences ----

QString RewriteController::prefKey(const char* suffix) const {
    // The chat id is part of the key, so each chat keeps its own choice: id 42 with
    // "_auto_rewrite" gives "chat_42_auto_rewrite".
    return QStringLiteral("chat_") + m_state.chatId() + QString::fromUtf8(suffix);
}

bool RewriteController::getAutoRewritePref() const {
    // Without stores, or with no value saved yet, the answer is false.
    return m_state.stores && m_state.stores->preferences().getBool(prefKey("_auto_rewrite")).value_or(false);
}

void RewriteController::setAutoRewritePref(bool enabled) {
    if (m_state.stores) m_state.stores->preferences().setBool(prefKey("_auto_rewrite"), enabled);
}

bool RewriteController::getRewriteMemoryRefPref() const {
    return m_state.stores &&
           m_state.stores->preferences().getBool(prefKey("_rewrite_memory_reference")).value_or(false);
}

void RewriteController::setRewriteMemoryRefPref(bool enabled) {
    if (m_state.stores) m_state.stores->preferences().setBool(prefKey("_rewrite_memory_reference"), enabled);
}

// ---- Prompt ----

QString RewriteController::rewritePrompt(const QString& suggestion, const QString& previousContent,
                                         const QString& memoryReference) const {
    // All three values are set even when their text is empty, so the template's conditions have a
    // value to test for each name.
    const QString tpl = m_engine.context().processPromptTemplate(QStringLiteral("chatRewritePrompt"),
                                                                 PromptTemplates::chatRewritePrompt());
    ValueMap values;
    values.set(QStringLiteral("rewrite_suggestion"), suggestion);
    values.set(QStringLiteral("previous_content"), previousContent);
    values.set(QStringLiteral("memory_reference"), memoryReference);
    return PromptTemplates::evalWithConditionsAndTime(tpl, values);
}

// ---- Rewrite ----

QCoro::Task<void> RewriteController::regenerateAIResponse() {
    // A running send blocks the rewrite, because this method deletes the end of the conversation
    // that the send is working on.
    if (m_state.isSending) co_return;
    // A local shared pointer keeps the manager alive through the waits below, whatever happens to
    // the one in the state.
    std::shared_ptr<MessageManager> manager = m_state.messageManager;
    if (!manager) co_return;

    // The stored end of the chat, read back page by page to its last user message: the pair that
    // is sent again, whatever the window holds.
    Json pair = Json::array();
    bool empty = true;
    bool endsWithReply = false;
    auto reading = manager->walkBackward(
        [&](const Json& page) {
            // Goes from the newest message of the page to the oldest. For a chat ending in user C,
            // assistant D, assistant E, the pair becomes C, D, E. The index is unsigned, and i-- >
            // 0 also ends correctly on an empty page.
            for (size_t i = page.size(); i-- > 0;) {
                const Json& message = page[i];
                // Set only for the first message visited, the newest one of the chat, since empty
                // turns false right after it.
                if (empty) endsWithReply = jsonText(message, "role") == QLatin1String("assistant");
                empty = false;
                if (!endsWithReply) return false;
                // Inserting at the front keeps the rows in chat order although they are read
                // backwards; front() is later taken as the user message.
                pair.insert(pair.begin(), message);
                if (jsonText(message, "role") == QLatin1String("user")) return false;
            }
            return true;
        },
        32);
    co_await std::move(reading);
    if (empty) {
        person().notify(ChatSessionHost::Notice::warning,
                        pickText("聊天记录为空，无法重新生成", "The chat is empty: there is nothing to regenerate"));
        co_return;
    }
    if (!endsWithReply) {
        person().notify(
            ChatSessionHost::Notice::warning,
            pickText("无法重新生成，最后一条消息不是AI回复", "The last message is not a reply: there is nothing to regenerate"));
        co_return;
    }
    // Happens when the walk reached the start of the chat without meeting a user message, as in a
    // chat holding only a greeting.
    if (pair.empty() || jsonText(pair.front(), "role") != QLatin1String("user")) {
        person().notify(
            ChatSessionHost::Notice::warning,
            pickText("未找到用户消息，无法重新生成回复", "There is no message of yours to answer again"));
        co_return;
    }

    const bool memoryReferencePref = getRewriteMemoryRefPref();
    const bool autoRewrite = getAutoRewritePref();
    // There is something to revert only if an earlier rewrite in this session's state kept a
    // non-empty replaced text.
    const bool offerRevert =
        m_state.lastRewrite && !jsonText(*m_state.lastRewrite, "previousAssistantContent").isEmpty();

    auto asked = askForAdvice(memoryReferencePref, offerRevert);
    const std::optional<Json> answer = co_await std::move(asked);
    // Up to here nothing has been changed, so cancelling leaves the chat and the preferences as
    // they were.
    if (!answer || !answer->is_object()) co_return;
    if (answer->value("undo", false) == true) {
        auto revert = revertLastRewrite();
        co_await std::move(revert);
        co_return;
    }
    if (answer->value("confirmed", false) != true) co_return;
    const QString suggestion = jsonText(*answer, "rewriteSuggestion").trimmed();
    const bool memoryAsReference = answer->value("memoryAsReference", false) == true;

    // Takes the stored preference into the state, where handleResponseComplete reads it after the
    // next reply.
    m_state.autoRewriteEnabled = autoRewrite;
    setAutoRewritePref(autoRewrite);
    // Remembered as the preset of the checkbox the next time the question is shown.
    setRewriteMemoryRefPref(memoryAsReference);

    // What has to come back if the resend stores no reply.
    qint64 lastIdBefore = 0;
    // Rows with a higher id than this count as written by the resend. With 41 and 42 in the pair
    // and 42 the highest loaded, the value is 42 and new rows start at 43. It is taken before the
    // deletion, while the old rows are still listed.
    for (const Json& message : pair) lastIdBefore = std::max(lastIdBefore, MessageManager::rowIdOf(message));
    for (const Json& message : m_state.messages())
        lastIdBefore = std::max(lastIdBefore, MessageManager::rowIdOf(message));
    // Copied before lastRewrite is overwritten below, so a failed resend can bring the earlier
    // record back.
    const std::optional<Json> previousRecord = m_state.lastRewrite;

    // The user message is deleted too, because its text is sent again and would otherwise stand in
    // the chat twice. Rows without an id cannot be deleted and are skipped, as they are in
    // restorePair.
    for (const Json& message : pair) {
        const QString id = jsonText(message, "id");
        if (id.isEmpty()) continue;
        auto removal = manager->deleteMessage(id);
        co_await std::move(removal);
    }
    m_engine.events().updateStatusBarFields();

    const QString resendText = jsonText(pair.front(), "content");
    QString replaced;
    if (pair.size() >= 2) {
        // Searches from the end, so with several replies after the user message the newest one is
        // remembered: E in C, D, E.
        for (size_t i = pair.size(); i-- > 0;) {
            if (jsonText(pair[i], "role") == QLatin1String("assistant")) {
                replaced = jsonText(pair[i], "content");
                break;
            }
        }
    }
    // The new record has no currentAssistantId yet. Until the resend has stored a reply,
    // revertLastRewrite finds the id empty and does nothing.
    if (!replaced.isEmpty()) m_state.lastRewrite = Json{{"previousAssistantContent", toStd(replaced)}};

    ThinkingLog::log(suggestion.isEmpty() ? QStringLiteral("[Rewrite] 重写意见为空")
                                          : QStringLiteral("[Rewrite] 重写意见已提供"));
    MemoryReference reference;
    // The replaced reply is the search text, so without it there is nothing to look up.
    if (memoryAsReference && !replaced.isEmpty()) {
        auto lookup = memoryReferenceLookup(replaced);
        reference = co_await std::move(lookup);
    }
    QString extra;
    // Ticking the memory option is enough to build the prompt, even when the lookup found nothing;
    // the reference is then empty. With neither advice nor memory the resend gets no extra
    // context.
    if (!suggestion.isEmpty() || memoryAsReference) {
        extra = rewritePrompt(suggestion, replaced, reference.reference);
        if (!reference.context.isEmpty()) extra += QStringLiteral("\n\n") + reference.context;
        ThinkingLog::log(QStringLiteral("[Rewrite] 重写提示词已生成（含记忆参考），是否含重写意见: ") +
                         (suggestion.isEmpty() ? QStringLiteral("否") : QStringLiteral("是")));
    } else {
        ThinkingLog::log(QStringLiteral("[Rewrite] 未添加重写提示词：无重写意见且未启用记忆参考"));
    }

    m_state.isSending = false;
    ThinkingLog::log(QStringLiteral("[Rewrite] 准备开始重写生成，附加参考长度: ") + QString::number(extra.size()));
    // Kept instead of handled in the catch block, where C++ does not allow co_await: the old
    // messages have to be restored first, which takes waits.
    std::exception_ptr resendFailure;
    try {
        auto sent = resend(resendText, extra.isEmpty() ? std::nullopt : std::optional<QString>(extra));
        co_await std::move(sent);
    } catch (...) {
        resendFailure = std::current_exception();
    }

    // The reply the resend stored: the newest new assistant row with text.
    std::optional<QString> newReplyId;
    if (!resendFailure) {
        try {
            auto read = manager->messagesAfter(lastIdBefore);
            const Json after = co_await std::move(read);
            // Stops at the newest assistant row whether or not it has text. If that row is blank
            // the rewrite counts as failed, even if an older new row has text.
            for (size_t i = after.size(); i-- > 0;) {
                if (jsonText(after[i], "role") != QLatin1String("assistant")) continue;
                if (!jsonText(after[i], "content").trimmed().isEmpty()) newReplyId = jsonText(after[i], "id");
                break;
            }
        } catch (...) {
            // A failed read is treated like a failed resend: without knowing that a reply exists,
            // the old messages are put back.
            resendFailure = std::current_exception();
        }
    }
    if (newReplyId) {
        // Completes the record: the replaced text and the row that now stands in its place.
        if (m_state.lastRewrite) (*m_state.lastRewrite)["currentAssistantId"] = toStd(*newReplyId);
        co_return;
    }

    // No usable reply: the conversation goes back to what it was before the rewrite. The resend
    // handed no text to the input, so what the user typed meanwhile stays.
    ThinkingLog::log(QStringLiteral("[Rewrite] 重写未得到回复，已恢复原消息"));
    // The record is reset before the waits of the restore, so it no longer names a replacement
    // that did not happen.
    m_state.lastRewrite = previousRecord;
    auto restore = restorePair(pair, lastIdBefore);
    co_await std::move(restore);
    // Thrown only after the conversation is whole again. A resend that merely brought no reply
    // ends normally.
    if (resendFailure) std::rethrow_exception(resendFailure);
}

// Undoes the deletion in regenerateAIResponse. A failure to remove the leftovers is only logged,
// so the user's own messages still come back; a failure to restore a row is passed on to the
// caller.
QCoro::Task<void> RewriteController::restorePair(Json pair, qint64 lastIdBefore) {
    std::shared_ptr<MessageManager> manager = m_state.messageManager;
    // Rows the resend left behind (an empty reply counts as stored) go first, so the restored
    // pair is again the end of the conversation.
    try {
        auto read = manager->messagesAfter(lastIdBefore);
        const Json after = co_await std::move(read);
        for (const Json& message : after) {
            auto removal = manager->deleteMessage(jsonText(message, "id"));
            co_await std::move(removal);
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Rewrite: removing the failed resend failed: ") + QString::fromUtf8(e.what()));
    }
    // Goes from oldest to newest and skips the same rows as the deletion did, so exactly the
    // deleted ones are written back.
    for (const Json& message : pair) {
        if (jsonText(message, "id").isEmpty()) continue;
        auto restore = manager->restoreMessage(message);
        co_await std::move(restore);
    }
    m_engine.events().updateStatusBarFields();
}

// Writes the old text into the row of the new reply, so the message keeps its id and place. It
// goes back one step only: the record is cleared afterwards, and the next question no longer
// offers the action.
QCoro::Task<void> RewriteController::revertLastRewrite() {
    if (!m_state.lastRewrite) co_return;
    const QString previous = jsonText(*m_state.lastRewrite, "previousAssistantContent");
    const QString currentId = jsonText(*m_state.lastRewrite, "currentAssistantId");
    if (previous.isEmpty() || currentId.isEmpty()) co_return;
    auto update = m_state.messageManager->updateMessageContentById(currentId, previous, false, true);
    co_await std::move(update);
    // Reached only when the update succeeded. If it throws, the record stays and the revert can be
    // tried again.
    m_state.lastRewrite.reset();
    person().notify(ChatSessionHost::Notice::info, pickText("已恢复为之前的内容", "Reverted to previous content"));
}

// ---- Memory reference ----

QCoro::Task<RewriteController::MemoryReference> RewriteController::memoryReferenceLookup(QString replacedReply) {
    // Filled in two parts: reference is the plain text placed inside the rewrite prompt, and
    // context is the finished prompt blocks added after it.
    MemoryReference out;
    ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：启用记忆作为参考"));
    QString knowledgeText;
    QString knowledgePrompt;
    try {
        auto stores = m_state.stores;
        // A copy, so the active event's book joins this search without being added to the chat's
        // own list.
        QStringList books = m_state.knowledgeBookNames;
        // Has its own try so that a problem with the event costs only its book; the chat's books
        // are still searched.
        try {
            const std::optional<Json> event = m_engine.events().getActiveEvent();
            const QString eventBook = event ? jsonText(*event, "knowledgeBook").trimmed() : QString();
            if (!eventBook.isEmpty() && !books.contains(eventBook)) {
                auto selectedTask = stores->knowledgeBooks().getSelectedKnowledgeBooks();
                const QStringList selected = co_await std::move(selectedTask);
                // The event's book counts only if it is among the selected knowledge books.
                if (selected.contains(eventBook)) {
                    books.push_back(eventBook);
                    ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：已追加事件知识库"));
                }
            }
        } catch (const std::exception& e) {
            logLine(QStringLiteral("Rewrite: event knowledge book skipped: ") + QString::fromUtf8(e.what()));
        }
        auto existingTask = stores->knowledgeBooks().getKnowledgeBooks();
        const QStringList existing = co_await std::move(existingTask);
        // The chat may still name books that no longer exist; they are dropped before the share
        // per book is worked out.
        books.erase(std::remove_if(books.begin(), books.end(), [&](const QString& b) { return !existing.contains(b); }),
                    books.end());
        // Also keeps books.size() from being zero in the division below. This early return, like
        // the ones after it, ends the lookup before the persistent memory search.
        if (books.isEmpty() || !m_state.vectorizationService) {
            ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：无可用知识库或向量服务不可用"));
            co_return out;
        }
        QString query = replacedReply.trimmed();
        // Keeps the end of a long reply: of 5000 characters the last 4000 are searched with.
        if (query.size() > kQueryLimit) query = query.right(kQueryLimit);
        ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：知识库查询文本: ") + previewText(query, 30));
        auto vectorization = m_state.vectorizationService;
        auto embeddingsTask = vectorization->getEmbeddings(QStringList{query});
        const std::vector<EmbeddingVector> vectors = co_await std::move(embeddingsTask);
        if (vectors.empty() || vectors.front().empty()) {
            ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：查询向量生成失败"));
            ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：查询向量为空，跳过知识库检索"));
            co_return out;
        }
        // Rounds up so the books together can fill the limit: with a limit of 10 and 3 books each
        // may give 4, at most 12 in all, and the cut below brings them back to 10.
        const int perBook = m_state.maxRecallCount / int(books.size()) + 1;
        QList<Json> hits;
        for (const QString& book : books) {
            // One unreadable book is skipped with a log line, and the hits of the others are kept.
            try {
                auto readTask = stores->knowledgeBooks().readVectorizedContent(book);
                const Json chunks = co_await std::move(readTask);
                QList<Json> items;
                if (chunks.is_array())
                    for (const Json& chunk : chunks) items.push_back(chunk);
                hits += VectorizationService::searchSimilarContent(items, vectors.front(), perBook,
                                                                   m_state.similarityThreshold);
            } catch (const std::exception& e) {
                logLine(QStringLiteral("Rewrite: knowledge book skipped: ") + book + QStringLiteral(": ") +
                        QString::fromUtf8(e.what()));
            }
        }
        if (hits.isEmpty()) {
            ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：知识库未检索到相关内容"));
            co_return out;
        }
        // Best match first across all books, since each book was searched on its own. The stable
        // sort keeps the book order for equal scores; a hit without a score counts as 0.
        std::stable_sort(hits.begin(), hits.end(), [](const Json& a, const Json& b) {
            return a.value("similarity", 0.0) > b.value("similarity", 0.0);
        });
        // Clamped because mid takes a length of -1 as everything up to the end, the opposite of a
        // limit.
        if (hits.size() > m_state.maxRecallCount) hits = hits.mid(0, std::max(0, m_state.maxRecallCount));
        QStringList items;
        // Each item ends in its own line break and is joined with another, which leaves a blank
        // line between items.
        for (const Json& hit : hits) items << QStringLiteral("- ") + jsonText(hit, "content") + QLatin1Char('\n');
        knowledgeText = items.join(QLatin1Char('\n'));
        TextMap knowledgeValues;
        knowledgeValues.set(QStringLiteral("knowledge_content"), knowledgeText);
        knowledgePrompt =
            PromptTemplates::eval(m_engine.context().processPromptTemplate(QStringLiteral("knowledgeBasePrompt"),
                                                                           PromptTemplates::knowledgeBasePrompt()),
                                  knowledgeValues);
        ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：知识库注入已生成"));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Rewrite: memory reference lookup failed: ") + QString::fromUtf8(e.what()));
        // Whatever was gathered is dropped, and the rewrite runs with an empty reference instead
        // of failing.
        co_return MemoryReference{};
    }

    // Taken only from the hits that were kept, so the marked words fit the replaced reply.
    const QStringList keywords = markedKeywords(knowledgeText);
    ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：关键词(去重后): ") + keywords.join(QStringLiteral(", ")));
    out.reference = knowledgeText;
    out.context = knowledgePrompt;

    if (isOn(m_state.chatRecord, chat_switches::persistentMemory)) {
        QString memoryText;
        // A failure here clears only the persistent memory text; the knowledge part already stored
        // in out stays in use.
        try {
            auto searched = searchPersistentMemory(replacedReply, keywords);
            memoryText = co_await std::move(searched);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("Rewrite: persistent memory lookup failed: ") + QString::fromUtf8(e.what()));
            memoryText.clear();
        }
        if (!memoryText.isEmpty()) {
            TextMap memoryValues;
            memoryValues.set(QStringLiteral("persistent_memory_content"), memoryText);
            memoryValues.set(QStringLiteral("char"), m_engine.context().getCharName());
            memoryValues.set(QStringLiteral("user"), m_engine.context().getUserName());
            const QString memoryPrompt = PromptTemplates::evalWithTime(
                m_engine.context().processPromptTemplate(QStringLiteral("persistentMemoryPrompt"),
                                                         PromptTemplates::persistentMemoryPrompt()),
                memoryValues);
            out.context = knowledgePrompt + QStringLiteral("\n\n") + memoryPrompt;
            // Blank parts are left out, so the reference has no empty paragraph at its start when
            // only the persistent memory has text.
            QStringList parts;
            if (!knowledgeText.trimmed().isEmpty()) parts << knowledgeText;
            if (!memoryText.trimmed().isEmpty()) parts << memoryText;
            out.reference = parts.join(QStringLiteral("\n\n"));
            ThinkingLog::log(QStringLiteral("[Rewrite] 记忆参考资料汇总（预览）: ") + previewText(out.reference, 80));
        } else {
            ThinkingLog::log(QStringLiteral("[Rewrite] 记忆参考资料（仅知识库，预览）: ") +
                             previewText(knowledgeText, 80));
        }
    } else {
        ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：永久记忆未启用，跳过"));
    }
    ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：已合并知识库与永久记忆内容"));
    co_return out;
}

QCoro::Task<QString> RewriteController::searchPersistentMemory(QString replacedReply, QStringList keywords) {
    std::shared_ptr<MessageManager> manager = m_state.messageManager;
    manager->setPersistentMemoryEnabled(true);
    const Json& record = m_state.chatRecord;
    // Used when the chat has no numeric setting of its own; text such as "5" is not read as a
    // number here.
    int limit = 10;
    if (record.contains("persistent_memory_context_count") && record["persistent_memory_context_count"].is_number())
        limit = record["persistent_memory_context_count"].get<int>();
    Json rows = Json::array();
    // Without marked keywords the whole trimmed reply is the search text.
    if (keywords.isEmpty()) {
        auto search = manager->searchPersistentMemory(replacedReply.trimmed(), limit);
        rows = co_await std::move(search);
    } else {
        QStringList seen;
        for (const QString& keyword : keywords) {
            ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：逐词检索永久记忆 -> ") + keyword);
            auto search = manager->searchPersistentMemory(keyword, limit);
            const Json found = co_await std::move(search);
            if (!found.is_array()) continue;
            for (const Json& row : found) {
                // The same message can match several keywords, so it is taken only once. Rows
                // without a message id cannot be compared and are left out.
                const QString id = jsonText(row, "message_id");
                if (id.isEmpty() || seen.contains(id)) continue;
                seen << id;
                rows.push_back(row);
            }
        }
    }
    if (!rows.is_array() || rows.empty()) co_return QString();
    const QString userName = m_engine.context().getUserName();
    const QString charName = m_engine.context().getCharName();
    QStringList lines;
    for (const Json& row : rows) {
        // Each keyword may bring up to the limit, so the merged list is cut here and earlier
        // keywords win. With a limit of 10, 8 rows for the first word and 4 new ones for the
        // second, all 8 and 2 of the 4 are used.
        if (lines.size() >= limit) break;
        QString text = jsonText(row, "snippet");
        // The snippet is preferred, and the full content serves only when there is none.
        if (text.isEmpty()) text = jsonText(row, "content");
        const bool isUser = jsonText(row, "role") == QLatin1String("user");
        // Every role other than "user" is written with the character's name.
        lines << (isUser ? userName : charName) + QStringLiteral(": ") + ThinkTagFilter::filter(text);
    }
    co_return lines.join(QLatin1Char('\n'));
}

}  // namespace vorel
