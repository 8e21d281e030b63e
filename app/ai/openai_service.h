#pragma once

#include "ai/ai_service.h"
#include "ai/openai_client.h"

#include <memory>
#include <optional>

namespace vorel {

// The provider service for every OpenAI-compatible endpoint. The extra parameters are the chat
// configuration's parsed parameter text; the model is used by createImage only.
class OpenAIService final : public AIService {
public:
    OpenAIService(std::shared_ptr<OpenAIClient> client, std::optional<Json> extraParams, std::optional<QString> model);

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    AIStream createChatCompletionStream(AIChatRequest request) override;
    QCoro::Task<Json> createImage(QString prompt, std::optional<Json> options) override;
    QCoro::Task<QStringList> getModelList() override;
    void dispose() override { m_client->close(); }

    // The request body, with the extra parameters applied (exposed for the request-shape tests).
    [[nodiscard]] Json buildRequestBody(const AIChatRequest& request, bool stream) const;
    // The messages in chat-completions form.
    static Json convertMessages(const QList<AIMessage>& messages);
    // Inline pictures in diagnostic text shortened to 50 characters plus "...[truncated]".
    static QString truncateBase64Images(const QString& text);

private:
    std::shared_ptr<OpenAIClient> m_client;
    std::optional<Json> m_extraParams;
    std::optional<QString> m_model;
};

}  // namespace vorel
