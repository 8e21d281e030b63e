#pragma once

namespace vorel {

class ChatTurnEngine;
class ChatPageHost;
struct ChatPageState;

// Base of the turn engine's parts: each reaches the shared page state, the screen and, through
// the engine, the other parts.
class TurnComponent {
public:
    TurnComponent(ChatTurnEngine& engine, ChatPageState& state, ChatPageHost& host)
        : m_engine(engine), m_state(state), m_host(host) {}
    TurnComponent(const TurnComponent&) = delete;
    TurnComponent& operator=(const TurnComponent&) = delete;

protected:
    ~TurnComponent() = default;

    ChatTurnEngine& m_engine;
    ChatPageState& m_state;
    ChatPageHost& m_host;
};

}  // namespace vorel
