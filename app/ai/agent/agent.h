#pragma once

#include "ai/agent/agent_conversation.h"
#include "ai/agent/agent_tool.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>

namespace vorel {

class AIStreamChannel;
class AgentProvider;

// The tool-calling loop: one streamed model turn, then the calls it asked for, one after another
// (each result handed back as compact JSON; an unknown tool, arguments that are not a JSON object or
// a handler that throws answer {"error": …}), then the next turn, until a turn asks for nothing. A
// busy answer (429, or the provider's own busy status) before any text of the turn is tried again
// up to three times, after the server's Retry-After (at most 30 s) or 1, 2 and 4 seconds. After ten
// rounds of calls a turn that still asks for tools ends the answer with an error.
class Agent {
public:
    static constexpr int kMaxToolRounds = 10;
    static constexpr int kMaxRetries = 3;
    static constexpr int kMaxRetryAfterMs = 30000;

    Agent(std::shared_ptr<AgentProvider> provider, AgentToolList tools);
    ~Agent();

    [[nodiscard]] const AgentProvider& provider() const;
    // The names of the tools the model is offered (a repeated name once).
    [[nodiscard]] QStringList toolNames() const;

    // The answer's text, the model's thinking between think tags (left out of what goes back to the
    // model). With `deltas`, each piece also goes there as it arrives ("\n\n" between the texts of two
    // turns), an event the protocol's reader cannot make out as an error that does not end the stream;
    // a cancelled channel ends the loop (its request aborted) and the text so far is returned. A
    // failure is thrown, with the text the protocol's plain service fails with.
    [[nodiscard]] QCoro::Task<QString> run(AgentConversation conversation,
                                           std::shared_ptr<AIStreamChannel> deltas = nullptr) const;

private:
    struct Shared;
    std::shared_ptr<const Shared> m_shared;
};

}  // namespace vorel
