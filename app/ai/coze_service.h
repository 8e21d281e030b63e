#pragma once

#include "ai/ai_service.h"
#include "ai/http_client.h"

#include <memory>
#include <optional>

namespace vorel {

// The provider service for the Coze chat API (v3): a whole reply creates a chat, polls its status
// and reads its messages; a streamed reply reads the chat's server-sent events. The configured
// model names the bot.
class CozeService final : public AIService {
public:
    // `pollIntervalMs`: the wait between two status requests of a whole reply.
    CozeService(QString apiKey, QString baseUrl, QString botId, int pollIntervalMs = 2000);

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    AIStream createChatCompletionStream(AIChatRequest request) override;
    QCoro::Task<Json> createImage(QString prompt, std::optional<Json> options) override;
    QCoro::Task<QStringList> getModelList() override;
    // Ends requests in flight and stops a whole reply's polling.
    void dispose() override;

    [[nodiscard]] const QString& baseUrl() const { return m_baseUrl; }
    [[nodiscard]] const QString& botId() const { return m_botId; }

    // The API root for a configured base: trailing "/" removed, a final "/chat" (the form users copy
    // from the vendor's page) dropped, "/v3" added to a bare host.
    static QString normalizeBaseUrl(const QString& baseUrl);
    [[nodiscard]] Json buildChatBody(const AIChatRequest& request, const QString& userId, bool stream) const;
    // The per-installation user id, read from the preference "coze_user_id" or made and stored there.
    QString userId();

private:
    struct State {
        bool disposed = false;
        int pollIntervalMs = 0;
    };
    HttpRequest httpRequest(const QByteArray& method, const QString& path, const QByteArray& body = {}) const;

    QString m_apiKey;
    QString m_baseUrl;
    QString m_botId;
    std::optional<QString> m_userId;
    std::shared_ptr<HttpClient> m_http;
    std::shared_ptr<State> m_state;
};

}  // namespace vorel
