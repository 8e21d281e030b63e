/*
 * Wires the parts of a chat's turn engine together and stops a running request when the session
 * ends. Each part gets the engine, the state and the session, so parts can reach each other
 * through the engine and share data through the state. dispose() raises the abort flag, cancels
 * the stream and then releases whoever waits for the request. The accessors of the shared state
 * are here too, among them the merge of the API keys into the configuration.
 */
#include "chat/turn/chat_turn_engine.h"

#include "ai/ai_stream.h"
#include "chat/session/chat_session.h"
#include "chat/turn/chat_session_state.h"
#include "chat/turn/context_assembler.h"
#include "chat/turn/knowledge_recall.h"
#include "chat/turn/model_request.h"
#include "chat/turn/reply_completion.h"
#include "chat/turn/rewrite_controller.h"
#include "chat/turn/role_notebook_updater.h"
#include "chat/turn/suggested_replies.h"
#include "chat/turn/topic_controller.h"
#include "chat/turn/turn_driver.h"
#include "chat/turn/turn_event_progress.h"
#include "chat/turn/turn_regex_rules.h"
#include "chat/turn/undo_backups.h"
#include "core/json.h"
#include "storage/message_manager.h"
#include "storage/stores/api_config_store.h"

namespace vorel {

void StreamSubscription::cancel() {
    // The flag goes up before the stream is told, so code that runs during the stream's own cancel
    // already sees it. A second call does nothing.
    if (cancelled) return;
    cancelled = true;
    if (stream) stream->cancel();
}

QString ChatSessionState::chatId() const { return jsonText(chatRecord, "id"); }

const Json& ChatSessionState::messages() const {
    // Static because a reference is returned: the empty list must outlive the call.
    static const Json none = Json::array();
    return messageManager ? messageManager->messages() : none;
}

ChatSessionHost& TurnComponent::person() const { return m_session.host(); }

Json ChatSessionState::api() const {
    // A copy, so the keys filled in below never reach the record. Without an "api" object the
    // result is a null value.
    Json config = chatRecord.is_object() && chatRecord.contains("api") && chatRecord["api"].is_object()
                      ? chatRecord["api"]
                      : Json();
    if (!config.is_object() || !apiKeys.is_object()) return config;
    for (const QString& field : ApiConfigStore::apiKeyFields()) {
        const std::string key = toStd(field);
        // A stored key only fills a field that is empty; text already in the configuration wins.
        if (jsonText(config, key.c_str()).isEmpty() && apiKeys.contains(key)) config[key] = apiKeys[key];
    }
    return config;
}

// The parts are built while the engine itself is still under construction, so a part's constructor
// must not fetch another part that is declared after it.
ChatTurnEngine::ChatTurnEngine(ChatSessionState& state, ChatSession& session)
    : m_state(state), m_session(session), m_driver(std::make_unique<TurnDriver>(*this, state, session)),
      m_request(std::make_unique<ModelRequest>(*this, state, session)),
      m_context(std::make_unique<ContextAssembler>(*this, state, session)),
      m_recall(std::make_unique<KnowledgeRecall>(*this, state, session)),
      m_regex(std::make_unique<TurnRegexRules>(*this, state, session)),
      m_events(std::make_unique<TurnEventProgress>(*this, state, session)),
      m_completion(std::make_unique<ReplyCompletion>(*this, state, session)),
      m_notebook(std::make_unique<RoleNotebookUpdater>(*this, state, session)),
      m_undo(std::make_unique<UndoBackups>(*this, state, session)),
      m_suggestions(std::make_unique<SuggestedReplies>(*this, state, session)),
      m_rewrite(std::make_unique<RewriteController>(*this, state, session)),
      m_topics(std::make_unique<TopicController>(*this, state, session)) {}

// An engine that goes without disposing still stops its running request, so the turn's rows are
// rolled back instead of left behind.
ChatTurnEngine::~ChatTurnEngine() { dispose(); }

void ChatTurnEngine::dispose() {
    m_state.abortRequested = true;
    // Taking the subscription out of the state first means a second dispose, such as the
    // destructor's after an explicit one, finds nothing to cancel.
    if (auto sub = std::exchange(m_state.streamSubscription, nullptr)) {
        // The destructor runs this too, and an exception leaving a destructor would terminate the
        // program.
        try {
            sub->cancel();
        } catch (...) {
            // The reader only stops; nothing to report while the session ends.
        }
    }
    if (m_state.requestCompleter && !m_state.requestCompleter->isCompleted()) m_state.requestCompleter->complete(false);
}

}  // namespace vorel
