#pragma once

#include "ai/ai_service.h"
#include "ai/http_client.h"

#include <memory>

namespace vorel {

// The provider service for the Anthropic Messages API.
class ClaudeService final : public AIService {
public:
    ClaudeService(QString apiKey, QString baseUrl);

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    AIStream createChatCompletionStream(AIChatRequest request) override;
    QCoro::Task<Json> createImage(QString prompt, std::optional<Json> options) override;
    QCoro::Task<QStringList> getModelList() override;
    void dispose() override { m_http->abortAll(); }

    // The Messages endpoint for a base URL: "/messages" after a base ending in "/v1", else "/v1/messages".
    static QString messagesUrl(const QString& baseUrl);
    // The request body (throws AIError when "max_tokens" is not a whole number).
    static Json buildRequestBody(const AIChatRequest& request, bool stream);
    static const QStringList& modelNames();

private:
    HttpRequest httpRequest(const Json& body, bool stream) const;

    QString m_apiKey;
    QString m_url;
    std::shared_ptr<HttpClient> m_http;
};

}  // namespace vorel
