#pragma once

#include "ai/agent/agent_chat_model.h"

namespace vorel {

// The Gemini generateContent protocol for an agent: system texts in `systemInstruction`, calls as
// whole `functionCall` parts (sent back as received), results as `functionResponse` parts. Tool
// schemas are cut down to what the API accepts.
class GeminiAgentModel final : public AgentChatModel {
public:
    GeminiAgentModel(QString apiKey, QString baseUrl, QString model, QList<AgentToolSpec> tools);

    [[nodiscard]] HttpRequest request(const AgentConversation& conversation) const override;
    [[nodiscard]] std::unique_ptr<StreamReader> reader() const override;

    [[nodiscard]] Json body(const AgentConversation& conversation) const;
    // The part of a JSON Schema the API takes: types, descriptions, enums, properties, items,
    // required names and bounds; "format" only where it is "enum" or "date-time" (others are refused
    // with a 400 on every turn); objects without properties left out.
    [[nodiscard]] static Json schemaSubset(const Json& schema);

private:
    QString m_apiKey;
    QString m_url;
    QList<AgentToolSpec> m_tools;
};

}  // namespace vorel
