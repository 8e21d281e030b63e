#pragma once

#include "ai/agent/agent_chat_model.h"

namespace vorel {

// The OpenAI-compatible chat completions protocol for an agent: tools as "functions", calls
// streamed as `tool_calls` fragments joined by their index, results as "tool" messages.
class OpenAIAgentModel final : public AgentChatModel {
public:
    // `apiKey` empty: no Authorization header (a local server).
    OpenAIAgentModel(QString apiKey, QString baseUrl, QString model, QList<AgentToolSpec> tools);

    [[nodiscard]] HttpRequest request(const AgentConversation& conversation) const override;
    [[nodiscard]] std::unique_ptr<StreamReader> reader() const override;

    [[nodiscard]] Json body(const AgentConversation& conversation) const;

private:
    QString m_apiKey;
    QString m_url;
    QString m_model;
    QList<AgentToolSpec> m_tools;
};

}  // namespace vorel
