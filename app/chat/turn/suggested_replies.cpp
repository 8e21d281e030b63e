/*
 * Asks the chat model for two reply suggestions and puts them into two slots of the session state,
 * announcing changes through the session's signal. A call opens a request on the turn driver,
 * combines the chat's context with an instruction, and then reads either a stream or one complete
 * answer. Both ways go through the same line splitting. The generating flag keeps calls from
 * overlapping, and each outcome has to clear it and end the driver's request; errors and empty
 * answers also hide the row.
 */
#include "chat/turn/suggested_replies.h"

#include "ai/ai_error.h"
#include "ai/ai_service.h"
#include "ai/ai_service_factory.h"
#include "chat/chat_switches.h"
#include "chat/continue_marker.h"
#include "chat/session/chat_session.h"
#include "chat/session/chat_session_host.h"
#include "chat/turn/chat_session_state.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/context_assembler.h"
#include "chat/turn/turn_driver.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "prompt/prompt_templates.h"
#include "prompt/think_tag_filter.h"

namespace vorel {

namespace {

QString failedText() { return pickText("生成建议回复失败", "Generating reply suggestions failed"); }

// Provider noise that some services report in the middle of a healthy stream.
bool isIgnorableStreamError(const QString& error) {
    // Matched as case-sensitive substrings. The stream loop skips a matching event and reads on,
    // so the text gathered so far is kept.
    return error.contains(QLatin1String("No element")) ||
           error.contains(QLatin1String("type 'Null' is not a subtype of type 'num'")) ||
           error.contains(QLatin1String("{role: model}"));
}

// Any role other than system or user, a missing one included, becomes assistant. Reasoning is
// filtered out so that it is not sent back to the model.
AIMessage toModelMessage(const Json& entry) {
    AIMessage message;
    const QString role = jsonText(entry, "role");
    if (role == QLatin1String("system"))
        message.role = AIMessageRole::system;
    else if (role == QLatin1String("user"))
        message.role = AIMessageRole::user;
    else
        message.role = AIMessageRole::assistant;
    message.content = ThinkTagFilter::filter(jsonText(entry, "content"));
    return message;
}

}  // namespace

QStringList SuggestedReplies::suggestionLines(const QString& answer) {
    QStringList lines;
    // The filter runs on the whole answer before the split, because a reasoning block can span
    // several lines. Blank lines are dropped but kept lines are not trimmed: "A\n\n B" gives "A"
    // and " B".
    for (const QString& line : ThinkTagFilter::filter(answer).split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) lines.push_back(line);
    return lines;
}

QString SuggestedReplies::historyText(const Json& visibleMessages) const {
    const QString charName = m_engine.context().getCharName();
    const QString userName = m_engine.context().getUserName();
    QString text;
    const size_t count = visibleMessages.is_array() ? visibleMessages.size() : 0;
    // Takes the last six messages: with 8 the loop starts at index 2. The comparison has to come
    // first because size_t is unsigned, and 4 - 6 would wrap to a huge index.
    for (size_t i = count > 6 ? count - 6 : 0; i < count; ++i) {
        const Json& message = visibleMessages[i];
        const bool isUser = jsonText(message, "role") == QLatin1String("user");
        text += (isUser ? userName : charName) + QStringLiteral(": ") +
                ThinkTagFilter::filter(jsonText(message, "content")) + QLatin1Char('\n');
    }
    return text;
}

// Expects the whole answer so far, not the newest piece, because slots are replaced and not
// appended to. "Hi\nHe" gives "Hi" and "He"; when "Hi\nHello" follows, the second slot becomes
// "Hello". A line that has not arrived leaves its slot unchanged, and lines after the second are
// ignored.
void SuggestedReplies::fillSlots(const QString& answer) {
    const QStringList lines = suggestionLines(answer);
    QStringList filled = m_state.suggestedReplies;
    while (filled.size() < 2) filled.push_back(QString());
    if (!lines.isEmpty()) filled[0] = lines[0];
    if (lines.size() > 1) filled[1] = lines[1];
    m_state.suggestedReplies = filled;
}

void SuggestedReplies::hideRow() {
    // Both flags change before the signal, so a listener that reads the state sees the row as
    // hidden.
    m_state.isGeneratingSuggestions = false;
    m_state.showSuggestions = false;
    emit m_session.suggestionsChanged();
}

std::shared_ptr<AIService> SuggestedReplies::chatService() {
    // Built on first use and then kept in the session state, so later calls do not build another.
    if (!m_state.chatService) {
        const Json api = m_state.api().is_object() ? m_state.api() : Json::object();
        m_state.chatService = std::shared_ptr<AIService>(AIServiceFactory::createChatService(api));
    }
    return m_state.chatService;
}

QCoro::Task<void> SuggestedReplies::generateSuggestedReplies() {
    // No wait lies between this check and setting the flag, so a second call cannot slip in and
    // returns without touching the slots or the driver.
    if (m_state.isGeneratingSuggestions) co_return;
    m_state.showSuggestions = true;
    m_state.isGeneratingSuggestions = true;
    // Two empty slots replace the previous suggestions, so old text does not show while the new
    // answer is on its way.
    m_state.suggestedReplies = QStringList{QString(), QString()};
    emit m_session.suggestionsChanged();
    TurnDriver& driver = m_engine.driver();
    driver.startRequest();

    std::exception_ptr failure;
    try {
        const Json visible = withoutContinueMessages(m_state.messages());
        // System entries are left out of the context input only; the history text below is built
        // from the visible list, which still has them.
        Json withoutSystem = Json::array();
        for (const Json& message : visible)
            if (jsonText(message, "role") != QLatin1String("system")) withoutSystem.push_back(message);
        // The newest message (as a rule the character's last reply) stands where a turn's new
        // message would.
        auto contextTask = m_engine.context().getContextMessages(m_state.chatRecord, withoutSystem);
        Json context = co_await std::move(contextTask);

        TextMap values;
        values.set(QStringLiteral("char"), m_engine.context().getCharName());
        values.set(QStringLiteral("user"), m_engine.context().getUserName());
        values.set(QStringLiteral("chat_history"), historyText(visible));
        const QString instruction = PromptTemplates::evalWithTime(
            m_engine.context().processPromptTemplate(QStringLiteral("suggestedRepliesPrompt"),
                                                     PromptTemplates::suggestedRepliesPrompt()),
            values);

        AIChatRequest request;
        const Json api = m_state.chatRecord.contains("api") ? m_state.chatRecord["api"] : Json::object();
        request.model = jsonText(api, "chatModel", QStringLiteral("gpt-4o-mini"));
        // A model stored as an empty string needs the fallback too, not only a missing one.
        if (request.model.isEmpty()) request.model = QStringLiteral("gpt-4o-mini");
        if (m_state.enableTemperature) request.temperature = m_state.temperature;
        if (context.is_array())
            for (const Json& entry : context) request.messages.push_back(toModelMessage(entry));
        // Order matters to the model: context first, then the instruction, then a closing user
        // message. That message asks for a newline between the suggestions because suggestionLines
        // splits there.
        request.messages.push_back(AIMessage{AIMessageRole::system, instruction, std::nullopt});
        request.messages.push_back(AIMessage{AIMessageRole::user,
                                             pickText("请根据上下文生成两个回复建议，回复建议之间用换行符(\n)隔开：",
                                                      "Please generate two reply suggestions, separated by a "
                                                      "newline character (\n):"),
                                             std::nullopt});

        // This copy keeps the service alive across the waits below, even if the session state
        // drops its own.
        std::shared_ptr<AIService> service = chatService();
        const bool stream = isOn(m_state.chatRecord, chat_switches::stream);
        if (stream) {
            AIStream replies = service->createChatCompletionStream(request);
            QString answer;
            // Tells an ended stream from a failed one after the loop. The error branch has already
            // closed the request, hidden the row and told the user, so the normal ending must not
            // run as well.
            bool errorMarked = false;
            while (true) {
                auto next = replies.next();
                std::optional<AIStreamEvent> event = co_await std::move(next);
                if (!event) break;
                if (event->isError()) {
                    if (isIgnorableStreamError(event->error)) continue;
                    errorMarked = true;
                    logLine(QStringLiteral("Suggested replies stream failed: ") + event->error);
                    driver.endRequest();
                    hideRow();
                    person().notify(ChatSessionHost::Notice::error, failedText());
                    replies.cancel();
                    break;
                }
                answer += event->chunk.content;
                // A chunk without text cannot change the slots, so no signal is sent for it.
                if (event->chunk.content.isEmpty()) continue;
                fillSlots(answer);
                emit m_session.suggestionsChanged();
            }
            if (!errorMarked) {
                driver.endRequest();
                m_state.isGeneratingSuggestions = false;
                // The slots were filled while streaming, so only a stream that brought no visible
                // characters needs the row hidden and a warning.
                if (answer.trimmed().isEmpty()) {
                    m_state.showSuggestions = false;
                    person().notify(ChatSessionHost::Notice::warning, failedText());
                }
                emit m_session.suggestionsChanged();
            }
        } else {
            auto call = service->createChatCompletion(request);
            const AIChatResponse response = co_await std::move(call);
            driver.endRequest();
            // Here the slots are filled in one step, and an empty answer takes the hidden row and
            // the warning instead.
            if (!response.content.isEmpty()) {
                fillSlots(response.content);
                m_state.isGeneratingSuggestions = false;
                emit m_session.suggestionsChanged();
            } else {
                hideRow();
                person().notify(ChatSessionHost::Notice::warning, failedText());
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Failures from gathering the context or building the request arrive here as well. The row was
    // shown before the try block, so it has to be hidden again.
    if (failure) {
        const QString error = errorText(failure);
        logLine(QStringLiteral("Generate suggested replies failed: ") + error);
        driver.endRequest();
        hideRow();
        person().notify(ChatSessionHost::Notice::error, failedText() + QStringLiteral(": ") + error);
    }
}

}  // namespace vorel
