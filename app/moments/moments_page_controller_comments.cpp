// The comment operations of the feed page: the user's comments and the role's replies to them.
#include "ai/ai_service.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/notice_host.h"
#include "moments/moments_clock.h"
#include "moments/moments_manager.h"
#include "moments/moments_page_controller.h"
#include "moments/moments_services.h"
#include "moments/moments_user.h"
#include "prompt/cot_details_filter.h"
#include "prompt/prompt_templates.h"
#include "prompt/think_tag_filter.h"
#include "prompt/thinking_log.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/moment_store.h"
#include "storage/stores/prompt_store.h"

#include <QPointer>
#include <algorithm>

namespace vorel {

namespace {

// Length limit in QChars for the template as it appears in the thinking log. A template of 120 is
// logged as its first 100 followed by "...", one of exactly 100 is logged whole. The prompt itself
// is built from the full template.
constexpr int kTemplateLogLength = 100;
// Pause between storing the user's comment and emptying the box. The three delays add up: a reply
// begins to gather its material no sooner than 100 + 200 + 800 = 1100 ms after the comment was
// stored, and the typing delay comes on top.
constexpr std::chrono::milliseconds kCommentBoxCloseDelay{100};
constexpr std::chrono::milliseconds kReplyStartDelay{200};
// Waited inside generateAIReply, so it also applies when that is called without submitComment.
constexpr std::chrono::milliseconds kReplyReadDelay{800};

// One "speaker: content" line, as in "User: hi". The prompt and the thinking log share this form.
QString commentLine(const Json& comment) {
    return jsonText(comment, "user") + QStringLiteral(": ") + jsonText(comment, "content");
}

// An empty list becomes a sentence saying so, so the template's existing_comments variable is
// filled either way. generateAIReply logs the same text that goes into the prompt.
QString existingComments(const QStringList& lines) {
    return lines.isEmpty() ? pickText("这是第一条评论", "This is the first comment")
                           : pickText("之前的评论:\n", "Previous comments:\n") + lines.join(QLatin1Char('\n'));
}

QString chatContext(const QStringList& lines) {
    return lines.isEmpty() ? pickText("没有相关聊天记录", "No chat context")
                           : pickText("相关聊天记录:\n", "Related chat records:\n") + lines.join(QLatin1Char('\n'));
}

}  // namespace

// 50 ms for each UTF-16 unit of the trimmed reply, capped at 1500, plus a fixed 300. A reply of 10
// units gives 300 + 500 = 800 ms, one of 30 or more gives 1800 ms, and an empty one still gives
// 300 ms. The cap is applied in qsizetype, before the cast to int, so a very long reply can't
// overflow.
int MomentsPageController::typingDelayMs(const QString& reply) {
    return 300 + int(std::min<qsizetype>(qsizetype(reply.trimmed().size()) * 50, 1500));
}

// A custom template wins when it is stored as a string. A missing entry, a value of another type
// or an exception while reading leads to the built-in template, so a failed read is logged but
// does not stop the reply.
QString MomentsPageController::replyTemplate() const {
    try {
        const Json custom = m_services.stores().prompts().getCustomPrompts();
        const Json* stored = jsonMember(custom, "momentsCommentReplyPrompt");
        if (stored && stored->is_string()) return toQ(stored->get<std::string>());
    } catch (const std::exception& e) {
        ThinkingLog::log(pickText("读取自定义模板失败: ", "Failed to read custom prompts: ") + errorText(e));
    }
    return PromptTemplates::momentsCommentReplyPrompt();
}

// Turns the moment's related chat records into "speaker: text" lines. A record whose role is not
// "user" is attributed to the character. With userAlwaysChinese the user's label is "用户" in either
// language; regeneration asks for that, a fresh reply follows the interface language.
QCoro::Task<QStringList> MomentsPageController::chatLines(QString momentId, bool userAlwaysChinese) {
    // Both speaker names are taken before the wait. Nothing after the co_await touches the
    // controller, which may be gone by then; keep it so, or add a check as the callers do.
    const QString roleSpeaker = jsonText(m_roleConfig, "name");
    const QString userSpeaker = userAlwaysChinese ? QStringLiteral("用户") : pickText("用户", "User");
    const Json records = co_await m_services.stores().moments().getRelatedChatRecords(momentId);
    QStringList lines;
    // Anything but an array, null included, yields an empty list, which callers treat as "no chat
    // context".
    if (records.is_array()) {
        for (const Json& message : records) {
            const QString speaker = jsonText(message, "role") == QLatin1String("user") ? userSpeaker : roleSpeaker;
            // Reasoning blocks and details are filtered out of the stored text, so earlier
            // thinking is not fed back to the model as conversation.
            lines << speaker + QStringLiteral(": ") +
                         filterCotDetails(ThinkTagFilter::filter(jsonText(message, "content")));
        }
    }
    co_return lines;
}

// Builds the message list with the optional system message ahead of the user message. Only the
// system prompt is evaluated here; `prompt` must arrive with its variables already filled in, as
// commentReplyRequest does.
QList<AIMessage> MomentsPageController::replyMessages(const QString& prompt, bool log) {
    QList<AIMessage> messages;
    const QString system = m_apiConfig ? jsonText(*m_apiConfig, "apiSystemPrompt") : QString();
    // Without an API configuration, or with an empty apiSystemPrompt, the request carries the user
    // message alone.
    if (!system.isEmpty()) {
        TextMap names;
        names.set(QStringLiteral("char"), roleName());
        names.set(QStringLiteral("user"), pickText("用户", "User"));
        const QString evaluated = PromptTemplates::evalWithTime(system, names);
        messages << AIMessage{AIMessageRole::system, evaluated, {}};
        if (log) ThinkingLog::log(pickText("添加API系统提示词: ", "Add API system prompt: ") + evaluated);
    }
    messages << AIMessage{AIMessageRole::user, prompt, {}};
    return messages;
}

// Shared by fresh and regenerated replies. It reads members and does not suspend, so callers check
// that the page is still open right before calling it, and may pass a temporary as `in`.
AIChatRequest MomentsPageController::commentReplyRequest(const CommentReplyInput& in) {
    const QString tpl = replyTemplate();
    // A fresh reply logs the template cut short; a regenerated one logs it whole.
    ThinkingLog::log(pickText("使用评论回复模板: ", "Use comment reply template: ") +
                     (in.regenerate || tpl.size() <= kTemplateLogLength
                          ? tpl
                          : tpl.left(kTemplateLogLength) + QStringLiteral("...")));
    TextMap variables;
    variables.set(QStringLiteral("role_name"), roleName());
    // Only a regenerated reply defines "char" for the template; a fresh one supplies the name as
    // role_name alone.
    if (in.regenerate) variables.set(QStringLiteral("char"), roleName());
    variables.set(QStringLiteral("role_personality"),
                  jsonText(m_roleConfig, "personality", pickText("性格开朗", "Open")));
    variables.set(QStringLiteral("role_settings"), jsonText(m_roleConfig, "desp", pickText("普通角色", "Normal")));
    variables.set(QStringLiteral("moment_content"), in.momentContent);
    variables.set(QStringLiteral("user_comment"), in.userComment);
    variables.set(QStringLiteral("existing_comments"), existingComments(in.otherComments));
    variables.set(QStringLiteral("chat_context"), chatContext(in.chat));
    const QString prompt = PromptTemplates::evalWithTime(tpl, variables);
    ThinkingLog::log(pickText("最终提示词: ", "Final prompt: ") + prompt);

    AIChatRequest request;
    // summaryModel is asked for ahead of chatModel, and the default model is the fallback when
    // neither gives a value.
    request.model = getConfigValue({QStringLiteral("summaryModel"), QStringLiteral("chatModel")}, getDefaultModel());
    ThinkingLog::log(pickText("使用模型: ", "Use model: ") + request.model);
    request.messages = replyMessages(prompt, true);
    ThinkingLog::log(pickText("发送AI请求...", "Sending AI request..."));
    return request;
}

// Stores the user's comment, then closes the box, reports success and starts the role's reply. The
// box is emptied only after the store succeeded, so a failed comment leaves the typed text in
// place for another try.
QCoro::Task<void> MomentsPageController::submitComment(QString momentId) {
    if (m_closed) co_return;
    if (!m_commentTexts.contains(momentId) || m_commentTexts.value(momentId).trimmed().isEmpty()) {
        m_notices.notify(NoticeHost::Notice::warning, pickText("请输入评论内容", "Please enter comment content"));
        co_return;
    }
    if (!m_isInitialized) co_return;
    // Copied before the first wait, because the entry in m_commentTexts is emptied below while the
    // reply still needs the text.
    const QString text = m_commentTexts.value(momentId).trimmed();
    // The controller can be deleted or closed during any co_await. QPointer turns null on
    // deletion, so `shown` tests it before reading m_closed; run it after each wait, before
    // touching a member.
    const QPointer<MomentsPageController> self(this);
    auto shown = [self] { return self && !self->m_closed; };
    // Local copy of the shared pointer: the manager outlives the waits even if dispose releases
    // the member meanwhile.
    const auto manager = m_manager;
    const auto clock = m_services.clock();
    std::exception_ptr failure;
    try {
        const QString author = momentsUserName();
        co_await manager->addComment(momentId, text, author);
        if (!shown()) co_return;
        co_await clock->delay(kCommentBoxCloseDelay);
        if (!shown()) co_return;
        // The entry stays in the map with an empty text, so submitting again without typing ends
        // in the "please enter" warning above.
        m_commentTexts.insert(momentId, QString());
        m_commentingMomentId.reset();
        emit commentTextChanged(momentId);
        emit stateChanged();
        m_notices.notify(NoticeHost::Notice::info, pickText("评论发表成功", "Comment published"));
        co_await clock->delay(kReplyStartDelay);
        if (!shown()) co_return;
        // The role answers in its own time; the user goes on meanwhile.
        fireAndForget(generateAIReply(momentId, text));
    } catch (...) {
        // Kept for after the handler, where the notice is shown only if the page is still open.
        failure = std::current_exception();
    }
    if (failure && shown())
        m_notices.notify(NoticeHost::Notice::error,
                         pickText("评论发表失败，请重试", "Comment published failed, please try again"));
}

// Waits as if reading, gathers the moment, its comments and the chat, asks the model, waits as if
// typing, and stores the answer as a comment under the role's name. Problems go to the thinking
// log only; the user gets no notice from here.
QCoro::Task<void> MomentsPageController::generateAIReply(QString momentId, QString commentText) {
    // The busy flag is kept per moment, so replies to different moments may run side by side while
    // a second one for the same moment is dropped.
    if (m_closed || !m_aiService || m_generatingReplies.value(momentId)) co_return;
    const QPointer<MomentsPageController> self(this);
    auto shown = [self] { return self && !self->m_closed; };
    const auto clock = m_services.clock();
    // Holds the service for the whole request, even if the member is replaced or reset during a
    // wait.
    const auto service = m_aiService;
    const auto manager = m_manager;

    ThinkingLog::clear();
    ThinkingLog::log(pickText("开始生成AI评论", "Start generating AI comment"));
    ThinkingLog::log(pickText("动态ID: ", "Moment ID: ") + momentId);
    ThinkingLog::log(pickText("用户评论: ", "User comment: ") + commentText);
    // Set before the first suspension, so no second call can slip in between the check above and
    // this line. The early returns below happen only once the page is closed; any new exit with
    // the page open must clear the flag, or the moment stays busy.
    setGeneratingReply(momentId, true);

    std::exception_ptr failure;
    try {
        // Thrown rather than returned, so that this case also reaches the logging and the flag
        // reset at the end.
        if (!manager) throw std::runtime_error("the feed is not connected");
        co_await clock->delay(kReplyReadDelay);
        if (!shown()) co_return;
        // Looked up after the delay, since the feed may have been delivered anew meanwhile. The
        // pointer refers into the held list, so content and comments are copied out before the
        // next co_await.
        const Json* moment = findMoment(momentId);
        if (!moment) throw std::runtime_error("the moment is no longer in the feed");
        const QString content = jsonText(*moment, "content");
        ThinkingLog::log(pickText("动态内容: ", "Moment content: ") + content);

        // Nothing is filtered out: the comment being answered can appear here as well as in
        // commentText.
        QStringList comments;
        if (const Json* list = jsonMember(*moment, "comments"); list && list->is_array())
            for (const Json& comment : *list) comments << commentLine(comment);
        ThinkingLog::log(existingComments(comments));

        const QStringList chat = co_await chatLines(momentId, false);
        if (!shown()) co_return;
        ThinkingLog::log(chat.isEmpty()
                             ? pickText("没有相关聊天记录", "No chat context")
                             : pickText("相关聊天记录ID: ", "Related chat records: ") + chat.join(QLatin1Char('\n')));

        AIChatRequest request = commentReplyRequest({content, commentText, comments, chat, false});

        const AIChatResponse response = co_await service->createChatCompletion(std::move(request));
        if (!shown()) co_return;
        // Trimmed after filtering, so a response made up only of a thinking block and blank lines
        // counts as empty.
        const QString reply = ThinkTagFilter::filter(response.content).trimmed();
        ThinkingLog::log(pickText("AI响应内容: ", "AI response content: ") + reply);

        // Waited before storing, so the comment appears once the "typing" is over. A reply of 12
        // units waits 300 + 600 = 900 ms.
        const int delay = typingDelayMs(reply);
        ThinkingLog::log(pickText("模拟打字延迟: ", "Typing delay: ") + QString::number(delay) + QStringLiteral("ms"));
        co_await clock->delay(std::chrono::milliseconds(delay));
        if (!shown()) co_return;

        if (!reply.isEmpty()) {
            ThinkingLog::log(pickText("开始添加AI评论", "Start adding AI comment"));
            // A store error is caught apart from the outer handler, so the log tells it from a
            // failed generation.
            std::exception_ptr storeFailure;
            try {
                const QString author = roleName();
                co_await manager->addComment(momentId, reply, author);
            } catch (...) {
                storeFailure = std::current_exception();
            }
            if (!shown()) co_return;
            if (storeFailure)
                ThinkingLog::log(pickText("AI评论添加失败: ", "Adding the AI comment failed: ") + errorText(storeFailure));
            else
                ThinkingLog::log(pickText("AI评论添加成功", "AI comment added"));
        } else {
            ThinkingLog::log(pickText("评论内容不能为空", "The comment is empty"));
        }
        ThinkingLog::log(pickText("AI评论生成成功", "AI comment generated"));
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked again because an exception may have arrived after the page closed; the lines below
    // use members.
    if (!shown()) co_return;
    if (failure) ThinkingLog::log(pickText("AI评论生成失败: ", "AI comment generated failed: ") + errorText(failure));
    setGeneratingReply(momentId, false);
}

// Replaces the text of the comment at `index` with a new answer. Unlike generateAIReply it tells
// the user why it can't start or what failed, and it has no reading or typing delays.
QCoro::Task<void> MomentsPageController::regenerateAIComment(QString momentId, int index) {
    if (m_closed) co_return;
    if (!m_isInitialized || !m_aiService) {
        m_notices.notify(NoticeHost::Notice::error,
                         pickText("系统未初始化，请重试", "System not initialized, please try again"));
        co_return;
    }
    if (m_generatingReplies.value(momentId)) {
        m_notices.notify(NoticeHost::Notice::warning,
                         pickText("正在生成回复中，请稍候", "Generating reply in progress, please wait"));
        co_return;
    }
    const QPointer<MomentsPageController> self(this);
    auto shown = [self] { return self && !self->m_closed; };
    const auto service = m_aiService;
    const auto manager = m_manager;

    ThinkingLog::clear();
    ThinkingLog::log(pickText("开始重新生成AI评论: ", "Start regenerating AI comment: ") + momentId +
                     QStringLiteral(" - ") + QString::number(index));
    setGeneratingReply(momentId, true);

    std::exception_ptr failure;
    try {
        if (!manager) throw std::runtime_error("the feed is not connected");
        const Json* moment = findMoment(momentId);
        // A copy, with an empty array standing in for a missing moment or list. The count is then
        // 0, every index is out of range, and the branch that dereferences `moment` is not
        // entered.
        const Json comments = moment && moment->contains("comments") && (*moment)["comments"].is_array()
                                  ? (*moment)["comments"]
                                  : Json::array();
        const int count = int(comments.size());
        // The comment is held by its row id from here on: a list that changes meanwhile does not
        // make the answer land on another comment.
        const std::optional<qint64> commentId = commentIdAt(momentId, index);
        // No early return here: the flow runs on to the end, where the busy flag is cleared.
        if (index < 0 || index >= count || !commentId) {
            m_notices.notify(NoticeHost::Notice::error, pickText("评论不存在", "Comment does not exist"));
            ThinkingLog::log(pickText("评论不存在: 索引 ", "Comment does not exist: index ") + QString::number(index) +
                             pickText(" 超出范围 ", " out of range ") + QString::number(count));
        } else {
            ThinkingLog::log(pickText("当前评论总数: ", "Current comment count: ") + QString::number(count));
            QString answered;
            // Finds the user comment being answered: the nearest one before the index, else the
            // nearest one after it. With user, role, user and index 1, the comment at 0 is taken;
            // with role, user and index 0, the one at 1. A user comment with empty content is
            // passed over, because `answered` stays empty and the search goes on.
            for (int i = index - 1; i >= 0 && answered.isEmpty(); --i) {
                if (!isMomentsUserName(jsonText(comments[size_t(i)], "user"))) continue;
                answered = jsonText(comments[size_t(i)], "content");
                ThinkingLog::log(pickText("找到前面的用户评论 (索引 ", "Find previous user comment (index ") +
                                 QString::number(i) + QStringLiteral("): ") + answered);
            }
            for (int i = index + 1; i < count && answered.isEmpty(); ++i) {
                if (!isMomentsUserName(jsonText(comments[size_t(i)], "user"))) continue;
                answered = jsonText(comments[size_t(i)], "content");
                ThinkingLog::log(pickText("找到后面的用户评论 (索引 ", "Find next user comment (index ") +
                                 QString::number(i) + QStringLiteral("): ") + answered);
            }
            // With no user comment to answer, a stock remark stands in, so the template's
            // user_comment is not blank.
            if (answered.isEmpty()) {
                answered = pickText("很有趣的动态", "Interesting moment");
                ThinkingLog::log(
                    pickText("未找到用户评论，使用默认内容: ", "No user comment found, use default content: ") +
                    answered);
            }
            const QString content = jsonText(*moment, "content");
            ThinkingLog::log(pickText("动态内容: ", "Moment content: ") + content);

            // Leaves out only the comment being replaced, so the model is not shown its old
            // answer. With 3 comments and index 1, those at 0 and 2 remain, the answered one among
            // them.
            QStringList others;
            for (int i = 0; i < count; ++i)
                if (i != index) others << commentLine(comments[size_t(i)]);
            ThinkingLog::log(others.isEmpty()
                                 ? pickText("没有其他历史评论", "No other comments")
                                 : pickText("其他历史评论 (", "Other comments (") + QString::number(others.size()) +
                                       QStringLiteral("条):\n") + others.join(QLatin1Char('\n')));

            // Last use of `moment` lies above: the list it points into may be replaced during this
            // wait.
            const QStringList chat = co_await chatLines(momentId, true);
            if (!shown()) co_return;
            AIChatRequest request = commentReplyRequest({content, answered, others, chat, true});

            const AIChatResponse response = co_await service->createChatCompletion(std::move(request));
            if (!shown()) co_return;
            const QString reply = ThinkTagFilter::filter(response.content).trimmed();
            ThinkingLog::log(pickText("AI响应内容: ", "AI response content: ") + reply);
            if (!reply.isEmpty()) {
                ThinkingLog::log(pickText("开始更新AI评论", "Start updating AI comment"));
                std::exception_ptr storeFailure;
                // Starts as Done and keeps that value if the update throws, so storeFailure has to
                // be tested first.
                MomentsManager::CommentChange change = MomentsManager::CommentChange::Done;
                try {
                    change = co_await manager->updateCommentById(momentId, *commentId, reply);
                } catch (...) {
                    storeFailure = std::current_exception();
                }
                if (!shown()) co_return;
                if (storeFailure) {
                    ThinkingLog::log(pickText("AI评论更新失败: ", "AI comment update failed: ") +
                                     errorText(storeFailure));
                    m_notices.notify(NoticeHost::Notice::error,
                                     pickText("评论更新失败，请重试", "Comment update failed, please try again"));
                } else if (change == MomentsManager::CommentChange::Missing) {
                    ThinkingLog::log(pickText("评论不存在", "Comment does not exist"));
                    m_notices.notify(NoticeHost::Notice::error, pickText("评论不存在", "Comment does not exist"));
                } else {
                    ThinkingLog::log(pickText("AI评论更新成功", "AI comment updated"));
                }
            } else {
                // An empty answer is not stored; the existing comment keeps its text.
                ThinkingLog::log(pickText("评论内容不能为空", "The comment is empty"));
                m_notices.notify(NoticeHost::Notice::error, pickText("评论内容不能为空", "The comment is empty"));
            }
            ThinkingLog::log(pickText("AI评论重新生成成功", "AI comment regenerated"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!shown()) co_return;
    if (failure) {
        ThinkingLog::log(pickText("AI评论重新生成失败: ", "AI comment regenerated failed: ") + errorText(failure));
        m_notices.notify(NoticeHost::Notice::error,
                         pickText("AI评论重新生成失败，请重试", "AI comment regenerated failed, please try again"));
    }
    setGeneratingReply(momentId, false);
}

// Stores the text as given. The outcome is shown only if the page is still open when the store
// finishes.
QCoro::Task<void> MomentsPageController::saveEditedComment(QString momentId, int index, QString text) {
    if (m_closed) co_return;
    if (!m_isInitialized) {
        m_notices.notify(NoticeHost::Notice::error,
                         pickText("系统未初始化，请重试", "System not initialized, please try again"));
        co_return;
    }
    // The position is turned into a row id before any wait. Positions shift when the list changes:
    // once the comment at 0 is deleted, the one at 1 moves to 0, while its id still names the same
    // row.
    const std::optional<qint64> commentId = commentIdAt(momentId, index);
    if (!commentId) {
        m_notices.notify(NoticeHost::Notice::error, pickText("评论不存在", "Comment does not exist"));
        co_return;
    }
    const QPointer<MomentsPageController> self(this);
    const auto manager = m_manager;
    std::exception_ptr failure;
    MomentsManager::CommentChange change = MomentsManager::CommentChange::Done;
    try {
        change = co_await manager->updateCommentById(momentId, *commentId, text);
    } catch (...) {
        failure = std::current_exception();
    }
    // The store call is not cancelled by closing the page; only its notice is dropped.
    if (!self || self->m_closed) co_return;
    if (failure)
        m_notices.notify(NoticeHost::Notice::error,
                         pickText("评论编辑失败，请重试", "Editing the comment failed, please try again"));
    else if (change == MomentsManager::CommentChange::Missing)
        m_notices.notify(NoticeHost::Notice::error, pickText("评论不存在", "Comment does not exist"));
    else
        m_notices.notify(NoticeHost::Notice::info, pickText("评论编辑成功", "Comment edited"));
}

// Same course as saveEditedComment: resolve the id, wait for the manager, then report. A row that
// vanished in the meantime comes back as Missing and is reported as not existing, not as a
// failure.
QCoro::Task<void> MomentsPageController::deleteComment(QString momentId, int index) {
    if (m_closed) co_return;
    if (!m_isInitialized) {
        m_notices.notify(NoticeHost::Notice::error,
                         pickText("系统未初始化，请重试", "System not initialized, please try again"));
        co_return;
    }
    const std::optional<qint64> commentId = commentIdAt(momentId, index);
    if (!commentId) {
        m_notices.notify(NoticeHost::Notice::error, pickText("评论不存在", "Comment does not exist"));
        co_return;
    }
    const QPointer<MomentsPageController> self(this);
    const auto manager = m_manager;
    std::exception_ptr failure;
    MomentsManager::CommentChange change = MomentsManager::CommentChange::Done;
    try {
        change = co_await manager->deleteCommentById(momentId, *commentId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_closed) co_return;
    // The exception is tested before `change`, which still reads Done when the call threw.
    if (failure)
        m_notices.notify(NoticeHost::Notice::error,
                         pickText("评论删除失败，请重试", "Deleting the comment failed, please try again"));
    else if (change == MomentsManager::CommentChange::Missing)
        m_notices.notify(NoticeHost::Notice::error, pickText("评论不存在", "Comment does not exist"));
    else
        m_notices.notify(NoticeHost::Notice::info, pickText("评论删除成功", "Comment deleted"));
}

}  // namespace vorel
