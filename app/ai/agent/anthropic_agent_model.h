#pragma once

#include "ai/agent/agent_chat_model.h"

namespace vorel {

// The Anthropic Messages protocol for an agent: system texts in `system`, calls as `tool_use`
// blocks whose input arrives as `input_json_delta` pieces, results as `tool_result` blocks. An
// overloaded server (529) counts as busy like 429.
class AnthropicAgentModel final : public AgentChatModel {
public:
    static constexpr int kMaxTokens = 4096;

    AnthropicAgentModel(QString apiKey, QString baseUrl, QString model, QList<AgentToolSpec> tools);

    [[nodiscard]] HttpRequest request(const AgentConversation& conversation) const override;
    [[nodiscard]] std::unique_ptr<StreamReader> reader() const override;
    [[nodiscard]] bool isRateLimited(int status) const override { return status == 429 || status == 529; }

    [[nodiscard]] Json body(const AgentConversation& conversation) const;

private:
    QString m_apiKey;
    QString m_url;
    QString m_model;
    QList<AgentToolSpec> m_tools;
};

}  // namespace vorel
