// StorySession: continuation and rewrites.
#include "ai/ai_service.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/notice_host.h"
#include "prompt/think_tag_filter.h"
#include "prompt/thinking_log.h"
#include "story/story_data.h"
#include "story/story_prompts.h"
#include "story/story_reply_parser.h"
#include "story/story_session.h"

#include <QDateTime>

namespace vorel {

namespace {

// The value follows the caption directly, so a caption has to bring its own colon and space.
void note(const char* zh, const char* en, const QString& value = {}) { ThinkingLog::log(pickText(zh, en) + value); }

// A line of the thinking log that the person is also told.
void noteError(NoticeHost& notices, const char* zh, const char* en) {
    // Picked once, so the log and the notice carry the same words.
    const QString text = pickText(zh, en);
    ThinkingLog::log(text);
    notices.notify(NoticeHost::Notice::error, text);
}

QString number(qint64 n) { return QString::number(n); }

// True means refused and already reported, so the caller just returns. It has to come before
// ask(), which uses the service without testing it.
bool refuseWithoutService(NoticeHost& notices, bool hasService) {
    if (hasService) return false;
    notices.notify(NoticeHost::Notice::error, pickText("AI服务未初始化", "AI service not initialized"));
    return true;
}

}  // namespace

// Built anew for each operation from the story and role library as they are now. It is returned by
// value, so what one operation sets does not reach the next.
ValueMap StorySession::baseContext() const { return StoryPrompts::buildStoryContext(m_storyData, m_roleConfigs); }

void StorySession::reportLineNotFound() {
    noteError(m_notices, "找不到当前对话位置", "The current line could not be found");
}

// Only warns, for example when 4 lines came for 6 asked; the callers go on and use the lines they
// got.
void StorySession::reportShortfall(qsizetype generated, qint64 requested) {
    if (isChineseLocale()) {
        ThinkingLog::log(
            QStringLiteral("解析结果警告：实际生成 %1 句，少于要求的 %2 句").arg(generated).arg(requested));
        m_notices.notify(NoticeHost::Notice::warning,
                         QStringLiteral("AI生成了 %1 句对话，少于要求的 %2 句").arg(generated).arg(requested));
    } else {
        ThinkingLog::log(QStringLiteral("Parsing generated talks result warning: %1").arg(generated));
        m_notices.notify(
            NoticeHost::Notice::warning,
            QStringLiteral("AI generated %1 sentences, less than required %2 sentences").arg(generated).arg(requested));
    }
}

QCoro::Task<QString> StorySession::ask(QString prompt) {
    auto self = shared_from_this();
    // The operation keeps the service it started with, also when preparation runs again meanwhile.
    const std::shared_ptr<AIService> service = m_aiService;
    // Without a configuration an empty object is passed. The request is built before the wait, so
    // it holds the story as it was when asked.
    AIChatRequest request = StoryPrompts::buildRequest(m_apiConfig.value_or(Json::object()),
                                                       StoryPrompts::buildStoryMessages(m_storyData, prompt));
    note("最终提示词: ", "Final prompt: ", prompt);
    // Must stay ahead of the call below, which moves the request away.
    note("使用模型: ", "Use model: ", request.model);
    note("发送AI请求...", "Sending AI request...");
    auto asking = service->createChatCompletion(std::move(request));
    // Other session methods can run during this wait, so callers have to look up positions again
    // afterwards. A failure passes through to the caller's catch.
    const AIChatResponse response = co_await std::move(asking);
    // Trimmed after filtering, so a reply in which the filter leaves nothing but whitespace comes
    // back empty and meets the callers' isEmpty() test.
    const QString reply = ThinkTagFilter::filter(response.content).trimmed();
    note("AI响应内容: ", "AI response content: ", reply);
    co_return reply;
}

// ---- Continuation ----

QCoro::Task<void> StorySession::generateStoryEndingDirect() {
    // Shared with the custom dialog's entry, so the two exclude each other. The flag is raised
    // before the first wait, so a second press finds it set.
    if (m_isGenerating) co_return;
    auto self = shared_from_this();
    setGenerating(true);
    // With remembered roles the custom path runs with an empty suggestion. That still counts as a
    // suggestion in continueStory, where the role selection is applied only on the custom path.
    auto running = m_lastSelectedRoles.isEmpty()
                       ? generateStoryEnding(m_lastGenerateCount)
                       : generateStoryEndingWithSuggestionAndRoles(m_lastGenerateCount, QString(), m_lastSelectedRoles);
    co_await std::move(running);
    // continueStory catches standard exceptions itself, so this also runs after a failed request.
    // Its removeTask comes earlier and still announces busy; the change to idle comes from here,
    // unless a rewrite is running.
    setGenerating(false);
}

QCoro::Task<void> StorySession::generateCustomStoryEndingWithRoles(qint64 count, QString suggestion,
                                                                   QStringList roleIds) {
    // A second request is dropped without a notice while a continuation started by either entry
    // runs.
    if (m_isGenerating) co_return;
    auto self = shared_from_this();
    setGenerating(true);
    // The count and roles serve this run only; remembering them is left to setLastGenerateCount
    // and setLastSelectedRoles.
    auto running = generateStoryEndingWithSuggestionAndRoles(count, std::move(suggestion), std::move(roleIds));
    co_await std::move(running);
    setGenerating(false);
}

// The unset suggestion selects the plain path. m_isGenerating is handled by the two entries above,
// so a direct call is marked busy through its task id alone.
QCoro::Task<void> StorySession::generateStoryEnding(qint64 count) { return continueStory(count, std::nullopt, {}); }

QCoro::Task<void> StorySession::generateStoryEndingWithSuggestionAndRoles(qint64 count, QString suggestion,
                                                                          QStringList roleIds) {
    // Wraps even an empty string in a set optional, so this route is custom in every case.
    return continueStory(count, std::move(suggestion), std::move(roleIds));
}

// `suggestion` unset: the plain continuation (no suggestion, no role selection).
QCoro::Task<void> StorySession::continueStory(qint64 count, std::optional<QString> suggestion, QStringList roleIds) {
    auto self = shared_from_this();
    if (refuseWithoutService(m_notices, hasAIService())) co_return;
    // Tests whether a suggestion was given, not whether it has text.
    const bool custom = suggestion.has_value();
    // Names the operation and not a line, so no line is locked on purpose: the person can go on
    // editing while the reply is awaited.
    const QString taskId = QStringLiteral("story_ending_") + number(QDateTime::currentMSecsSinceEpoch());
    addTask(taskId);
    try {
        // The log then covers this operation from its start.
        ThinkingLog::clear();
        // Twice the setting, so 50 gives 100 lines, while the rewrites pass the setting as it is.
        // The setting is clamped when loaded, so the doubling fits.
        const qint64 contextLines = 2 * m_contextCount;
        const qsizetype total = talks().size();
        // The position passed is the total, so the context is taken up to the story's end and not
        // up to the reader's place; the new lines are appended there.
        const QString contextText = StoryPrompts::buildContextText(m_storyData, total, contextLines);
        ValueMap context = baseContext();
        context.set(QStringLiteral("context_text"), contextText);
        context.set(QStringLiteral("count"), count);
        // This default goes to the log alone. The prompt gets role_restriction only when roles
        // were chosen.
        QString roleLine = pickText("未指定角色，由AI自动决定", "Any role");
        if (custom) {
            context.set(QStringLiteral("suggestion"), *suggestion);
            if (!roleIds.isEmpty()) {
                const QStringList names = StoryPrompts::selectedRoleNames(m_storyData, roleIds);
                roleLine = StoryPrompts::roleRestriction(names);
                // Takes the place of any roles_list from baseContext, so the prompt names the
                // chosen roles.
                context.set(QStringLiteral("roles_list"), names.join(QStringLiteral("、")));
                context.set(QStringLiteral("role_restriction"), roleLine);
            }
        }
        const QString name =
            StoryData::text(StoryData::meta(m_storyData), "name").value_or(pickText("未命名故事", "Unnamed Story"));
        if (custom) {
            note("===== 开始自定义故事续写 =====", "===== Start generating custom story continuation =====");
            note("故事名称", "Story name", name);
            note("要求生成句数: ", "Generate count: ", number(count));
            note("续写要求: ", "Suggestion: ", *suggestion);
            note("角色条数: ", "Role count: ", number(roleIds.size()));
            note("故事总对话数量: ", "Story total talk count: ", number(total));
            note("使用上下文条数: ", "Use context count: ", number(contextLines));
            note("上下文文本长度: ", "Context text length: ", number(contextText.size()));
            ThinkingLog::log(roleLine);
        } else {
            note("===== 开始生成故事结尾 =====", "===== Start generating story ending =====");
            note("故事名称", "Story name", name);
            note("要求生成句数: ", "Generate count: ", number(count));
            note("使用上下文条数: ", "Use context count: ", number(contextLines));
            note("故事总对话数量: ", "Story total talk count: ", number(total));
            note("上下文文本长度: ", "Context text length: ", number(contextText.size()));
            // find answers a pointer that may be null, in which case an empty list is logged.
            const PromptValue* list = context.find(QStringLiteral("roles_list"));
            note("故事角色列表: ", "Story role list: ", list ? list->text() : QString());
        }
        const QString prompt = PromptTemplates::evalWithConditions(
            StoryPrompts::getPrompt(PromptKey::storyEndingPrompt, m_customPrompts), context);
        auto asking = ask(prompt);
        // The story may be edited or decoded anew during this wait. The code below therefore takes
        // the cast and the lines from m_storyData again and does not use `total`.
        const QString reply = co_await std::move(asking);

        if (reply.isEmpty()) {
            noteError(m_notices, "生成失败：AI返回空内容", "Parsing generated talks result error empty");
        } else {
            const Json lines = StoryReplyParser::parseGeneratedTalks(reply, StoryData::roles(m_storyData));
            // A reply can have text and still give no line, for example when each name in it is
            // unknown to the cast.
            if (lines.empty()) {
                noteError(m_notices, "解析生成的对话失败，请重试", "Parsing generated talks result error");
            } else {
                // size() is unsigned, and compared directly a count of -1 would turn into a huge
                // number and raise the warning. Surplus lines are kept: 8 lines for 6 asked adds
                // 8.
                if (qint64(lines.size()) < count) reportShortfall(qsizetype(lines.size()), count);
                note("开始保存生成的对话到故事数据...", "Start saving generated talks to story data...");
                Json& all = editTalks();
                // Taken before appending, since it is where the new lines start: with 40 old and 6
                // new lines the signal carries 40, 0, 6.
                const qsizetype before = qsizetype(all.size());
                for (const Json& line : lines) all.push_back(line);
                emit linesReplaced(before, 0, qsizetype(lines.size()));
                emit talksChanged();
                saveInBackground();
                note("对话已添加到故事中，自动显示第一条新对话", "Dialog added to story and display first new dialog");
                // Reveals the line at m_readIndex. That is the first new one when the reader stood
                // at the old end, 40 of 40; at 38 of 40 it is the next unread old line. The reveal
                // stores the new position with a save of its own.
                if (m_readIndex < qsizetype(talks().size())) showNextTalk();
            }
        }
        note("故事结尾生成完成", "Story ending generated");
    } catch (const std::exception& e) {
        const QString text = pickText("故事结尾生成失败: ", "Writing the story's ending failed: ") + errorText(e);
        m_notices.notify(NoticeHost::Notice::error, text);
        if (!custom) ThinkingLog::log(text);
    }
    // Placed after the catch, so that a failed request does not leave the session busy.
    removeTask(taskId);
}

// ---- Rewrites ----

QCoro::Task<void> StorySession::generateRewriteWithRoles(QString key, qint64 count, QString suggestion,
                                                         QStringList roleIds) {
    auto self = shared_from_this();
    // The service is tested first, so a refusal gives one notice and not two. The lock keeps two
    // rewrites of one line from overlapping, while rewrites of different lines may run side by
    // side.
    if (refuseWithoutService(m_notices, hasAIService()) || lineIsLocked(key)) co_return;
    // The key serves as the task id, which makes deleteTalk, updateTalkText and further rewrites
    // refuse this line until removeTask.
    addTask(key);
    try {
        ThinkingLog::clear();
        note("===== 开始重写后续对话 =====", "===== Start generating rewrite =====");
        note("对话ID: ", "Talk ID: ", key);
        note("要求生成句数: ", "Generate count: ", number(count));
        note("续写要求: ", "Suggestion: ", suggestion);
        note("角色条数: ", "Role count: ", number(roleIds.size()));
        qsizetype position = StoryData::findLine(m_storyData, key);
        if (position < 0) {
            reportLineNotFound();
            // This return skips the removeTask at the end, so the line has to be unlocked here or
            // it would stay locked as long as the session lives.
            removeTask(key);
            co_return;
        }
        // The position of the chosen line is passed as the end of the context, because that line
        // and those after it are to be replaced.
        const QString contextText = StoryPrompts::buildContextText(m_storyData, position, m_contextCount);
        ValueMap context = baseContext();
        context.set(QStringLiteral("context_text"), contextText);
        context.set(QStringLiteral("count"), count);
        // Set even when empty, as a rewrite has no plain variant.
        context.set(QStringLiteral("suggestion"), suggestion);
        QString roleLine = pickText("未指定角色，由AI自动决定", "Any role");
        if (!roleIds.isEmpty()) {
            const QStringList names = StoryPrompts::selectedRoleNames(m_storyData, roleIds);
            roleLine = StoryPrompts::roleRestriction(names);
            context.set(QStringLiteral("roles_list"), names.join(QStringLiteral("、")));
            context.set(QStringLiteral("role_restriction"), roleLine);
        }
        note("对话位置索引: ", "Current talk index: ", number(position));
        note("上下文文本长度: ", "Context text length: ", number(contextText.size()));
        ThinkingLog::log(roleLine);
        const QString prompt = PromptTemplates::evalWithConditions(
            StoryPrompts::getPrompt(PromptKey::storySubsequentRewritePrompt, m_customPrompts), context);
        auto asking = ask(prompt);
        // `position` is out of date after this wait: deleting an earlier line shifts 30 to 29.
        const QString reply = co_await std::move(asking);

        if (reply.isEmpty()) {
            noteError(m_notices, "生成失败：AI返回空内容", "Parsing generated talks result error empty");
        } else {
            const Json lines = StoryReplyParser::parseGeneratedTalks(reply, StoryData::roles(m_storyData));
            // Lines may have been deleted or rewritten meanwhile: the chosen line is found again.
            position = StoryData::findLine(m_storyData, key);
            // Tested before anything is erased, so an unusable reply leaves the old lines in
            // place.
            if (lines.empty()) {
                noteError(m_notices, "解析生成的对话失败，请重试", "Parsing generated talks result error");
            } else if (position < 0) {
                // The line itself is locked, but a rewrite starting at an earlier line can still
                // have removed it. The new lines are then dropped and the story stays as it is.
                reportLineNotFound();
            } else {
                if (qint64(lines.size()) < count) reportShortfall(qsizetype(lines.size()), count);
                note("开始替换后续对话...", "Start replacing subsequent dialog");
                ThinkingLog::log(isChineseLocale()
                                     ? QStringLiteral("删除从位置 %1 开始的所有对话").arg(position)
                                     : QStringLiteral("Delete all dialogs from position: %1").arg(position));
                Json& all = editTalks();
                // Counted before erasing: with 40 lines and position 30 it is 10, and 6 new lines
                // then leave 36. Lines appended during the wait go as well, since everything from
                // the position on is replaced.
                const qsizetype removed = qsizetype(all.size()) - position;
                all.erase(all.begin() + position, all.end());
                for (const Json& line : lines) all.push_back(line);
                // The new lines start out unread, and the index cannot point past the shortened
                // story. Set before the signals, so slots see lines and position agree. Unlike a
                // continuation, no new line is revealed here.
                m_readIndex = position;
                emit linesReplaced(position, removed, qsizetype(lines.size()));
                emit talksChanged();
                emit progressChanged(m_readIndex);
                saveInBackground();
                m_notices.notify(NoticeHost::Notice::info,
                                 isChineseLocale() ? QStringLiteral("已改写生成 %1 句新对话").arg(lines.size())
                                                   : QStringLiteral("Generated %1 new dialogs").arg(lines.size()));
            }
        }
        note("后续对话重写完成", "Subsequent dialog rewrite completed");
    } catch (const std::exception& e) {
        const QString text = pickText("后续对话重写失败: ", "Rewriting the following lines failed: ") + errorText(e);
        m_notices.notify(NoticeHost::Notice::error, text);
        ThinkingLog::log(text);
    }
    // Uses the key passed in, so it clears the lock even though the line with that key has been
    // replaced.
    removeTask(key);
}

QCoro::Task<void> StorySession::generateSingleRewrite(Json talk, QString key, QString suggestion) {
    auto self = shared_from_this();
    if (refuseWithoutService(m_notices, hasAIService()) || lineIsLocked(key)) co_return;
    addTask(key);
    try {
        ThinkingLog::clear();
        note("===== 开始重写单句对话 =====", "===== Start generating rewrite single sentence =====");
        note("对话ID: ", "Talk ID: ", key);
        // `talk` is used for this log entry only; the prompt is built from the line found by key.
        note("当前对话内容: ", "Current talk text: ", jsonText(talk, "text"));
        note("重写要求: ", "Rewrite suggestion: ", suggestion);
        qsizetype position = StoryData::findLine(m_storyData, key);
        if (position < 0) {
            reportLineNotFound();
            // As in the longer rewrite, an early return has to release the lock itself.
            removeTask(key);
            co_return;
        }
        // Read from the story, so the prompt holds the present text even if the caller's copy is
        // older.
        const Json line = talks()[size_t(position)];
        const QString contextText = StoryPrompts::buildContextText(m_storyData, position, m_contextCount);
        const QString speaker = StoryData::roleName(StoryData::speakerOf(m_storyData, line));
        const bool aside = StoryData::isAside(line);
        ValueMap context = baseContext();
        context.set(QStringLiteral("context_text"), contextText);
        context.set(QStringLiteral("current_role_name"), speaker);
        context.set(QStringLiteral("current_text"), jsonText(line, "text"));
        context.set(QStringLiteral("suggestion"), suggestion);
        // Passed as a flag of its own, so that a template can treat narration differently from a
        // cast member's line.
        context.set(QStringLiteral("is_aside"), aside);
        note("对话位置索引: ", "Current talk index: ", number(position));
        note("上下文文本长度: ", "Context text length: ", number(contextText.size()));
        note("当前角色: ", "Current role: ", speaker);
        note("是否为旁白: ", "Is aside: ", aside ? QStringLiteral("Yes") : QStringLiteral("No"));
        const QString prompt = PromptTemplates::evalWithConditions(
            StoryPrompts::getPrompt(PromptKey::storySingleRewritePrompt, m_customPrompts), context);
        auto asking = ask(prompt);
        // The line stays locked during this wait, but other lines can come and go, so its position
        // is looked up again before the swap.
        const QString reply = co_await std::move(asking);

        if (reply.isEmpty()) {
            noteError(m_notices, "重写失败", "Rewrite failed");
        } else {
            const Json lines = StoryReplyParser::parseGeneratedTalks(reply, StoryData::roles(m_storyData));
            note("开始解析重写的对话内容...", "Start parsing rewrite dialog content...");
            ThinkingLog::log(isChineseLocale() ? QStringLiteral("解析结果: %1句").arg(lines.size())
                                               : QStringLiteral("Parse result: %1").arg(lines.size()));
            // Exactly one line is accepted. A reply of two lines fails like one of none, because
            // the swap below must leave the number of lines and all other positions unchanged.
            if (lines.size() != 1) {
                noteError(m_notices, "重写失败", "Rewrite failed");
            } else {
                note("重写内容: ", "Rewrite content: ", jsonText(lines[0], "text"));
                position = StoryData::findLine(m_storyData, key);
                // Reached when a rewrite of everything from an earlier line on took this one away
                // in the meantime; the reply is then dropped.
                if (position < 0) {
                    reportLineNotFound();
                } else {
                    // The whole line is replaced, not just its text: id, type and role_id come
                    // from the parsed reply, so the speaker may change too.
                    editTalks()[size_t(position)] = lines[0];
                    // One line gives way to one, so m_readIndex still fits and no progressChanged
                    // is needed.
                    emit linesReplaced(position, 1, 1);
                    emit talksChanged();
                    saveInBackground();
                    const QString done = pickText("重写成功", "Rewritten");
                    ThinkingLog::log(done);
                    m_notices.notify(NoticeHost::Notice::info, done);
                }
            }
        }
        note("单句对话重写完成", "Rewrite single sentence done");
    } catch (const std::exception& e) {
        const QString text = pickText("单句对话重写失败: ", "Rewriting the line failed: ") + errorText(e);
        m_notices.notify(NoticeHost::Notice::error, text);
        ThinkingLog::log(text);
    }
    // Runs after success, an unusable reply and a caught failure, so the line can be edited again
    // in each case.
    removeTask(key);
}

}  // namespace vorel
