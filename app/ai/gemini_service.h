#pragma once

#include "ai/ai_service.h"
#include "ai/http_client.h"

#include <memory>

namespace vorel {

// The provider service for the Gemini generateContent API. Every request goes to the model given
// here, with the four safety categories set to block nothing; the key travels in the
// x-goog-api-key header, never in a URL.
class GeminiService final : public AIService {
public:
    GeminiService(QString apiKey, QString baseUrl, QString model);

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    AIStream createChatCompletionStream(AIChatRequest request) override;
    QCoro::Task<Json> createImage(QString prompt, std::optional<Json> options) override;
    QCoro::Task<QStringList> getModelList() override;
    void dispose() override { m_http->abortAll(); }

    [[nodiscard]] const QString& model() const { return m_model; }
    // The request body: contents (system texts folded into the first eligible user turn), safety
    // settings, generation settings. Throws AIError on an option of the wrong type or a picture
    // whose base64 does not decode.
    static Json buildRequestBody(const AIChatRequest& request);
    // Every harm category with the threshold "none".
    static Json safetySettings();
    static const QStringList& modelNames();

private:
    HttpRequest httpRequest(const QString& method, const Json& body, bool stream) const;

    QString m_apiKey;
    QString m_baseUrl;
    QString m_model;
    std::shared_ptr<HttpClient> m_http;
};

}  // namespace vorel
