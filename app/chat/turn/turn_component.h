#pragma once

namespace vorel {

class ChatSession;
class ChatSessionHost;
class ChatTurnEngine;
struct ChatSessionState;

// Base of the turn engine's parts: each reaches the session's state, the session (whose signals
// tell the views what changed, and whose host speaks to a person) and, through the engine, the
// other parts.
class TurnComponent {
public:
    TurnComponent(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session)
        : m_engine(engine), m_state(state), m_session(session) {}
    TurnComponent(const TurnComponent&) = delete;
    TurnComponent& operator=(const TurnComponent&) = delete;

protected:
    ~TurnComponent() = default;

    // Who answers for a person now: the page showing the session, or nobody.
    [[nodiscard]] ChatSessionHost& person() const;

    ChatTurnEngine& m_engine;
    ChatSessionState& m_state;
    ChatSession& m_session;
};

}  // namespace vorel
