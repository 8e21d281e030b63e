#pragma once

#include "platform/vorel_export.h"

#include <memory>

namespace vorel {

class ChatSession;
struct ChatSessionState;
class ContextAssembler;
class TurnEventProgress;
class KnowledgeRecall;
class ModelRequest;
class ReplyCompletion;
class RewriteController;
class RoleNotebookUpdater;
class SuggestedReplies;
class TopicController;
class TurnDriver;
class TurnRegexRules;
class UndoBackups;

// The chat turn engine of one chat session: the parts that run a turn and its side requests over
// the session's state. The session owns it next to the state; the session's actions call the parts.
class VOREL_EXPORT ChatTurnEngine final {
public:
    ChatTurnEngine(ChatSessionState& state, ChatSession& session);
    ~ChatTurnEngine();

    [[nodiscard]] ChatSessionState& state() { return m_state; }
    [[nodiscard]] ChatSession& session() { return m_session; }

    [[nodiscard]] TurnDriver& driver() { return *m_driver; }
    [[nodiscard]] ModelRequest& request() { return *m_request; }
    [[nodiscard]] ContextAssembler& context() { return *m_context; }
    [[nodiscard]] KnowledgeRecall& recall() { return *m_recall; }
    [[nodiscard]] TurnRegexRules& regex() { return *m_regex; }
    [[nodiscard]] TurnEventProgress& events() { return *m_events; }
    [[nodiscard]] ReplyCompletion& completion() { return *m_completion; }
    [[nodiscard]] RoleNotebookUpdater& notebook() { return *m_notebook; }
    [[nodiscard]] UndoBackups& undo() { return *m_undo; }
    [[nodiscard]] SuggestedReplies& suggestions() { return *m_suggestions; }
    [[nodiscard]] RewriteController& rewrite() { return *m_rewrite; }
    [[nodiscard]] TopicController& topics() { return *m_topics; }

    // The session ends: a running request stops and rolls back.
    void dispose();

private:
    ChatSessionState& m_state;
    ChatSession& m_session;
    std::unique_ptr<TurnDriver> m_driver;
    std::unique_ptr<ModelRequest> m_request;
    std::unique_ptr<ContextAssembler> m_context;
    std::unique_ptr<KnowledgeRecall> m_recall;
    std::unique_ptr<TurnRegexRules> m_regex;
    std::unique_ptr<TurnEventProgress> m_events;
    std::unique_ptr<ReplyCompletion> m_completion;
    std::unique_ptr<RoleNotebookUpdater> m_notebook;
    std::unique_ptr<UndoBackups> m_undo;
    std::unique_ptr<SuggestedReplies> m_suggestions;
    std::unique_ptr<RewriteController> m_rewrite;
    std::unique_ptr<TopicController> m_topics;
};

}  // namespace vorel
