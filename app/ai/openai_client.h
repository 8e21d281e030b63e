#pragma once

#include "ai/ai_stream.h"
#include "ai/http_client.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace vorel {

// An OpenAI-compatible API client bound to a key and a base URL: chat completions (whole and
// streamed), image generation and the model list. Paths are joined to the base URL once, here.
// Making one contacts nothing.
class OpenAIClient {
public:
    OpenAIClient(QString apiKey, QString baseUrl);

    [[nodiscard]] const QString& baseUrl() const { return m_baseUrl; }
    [[nodiscard]] bool hasKey() const { return !m_apiKey.isEmpty(); }

    [[nodiscard]] QCoro::Task<Json> createChatCompletion(Json body);
    // A streamed completion, read by OpenAIStreamReader.
    [[nodiscard]] AIStream createChatCompletionStream(Json body);
    [[nodiscard]] QCoro::Task<Json> createImage(Json body);
    [[nodiscard]] QCoro::Task<Json> listModels();

    void close() { m_http->abortAll(); }

private:
    HttpRequest request(const QByteArray& method, const QString& path, const Json& body = {}) const;

    QString m_apiKey;
    QString m_baseUrl;
    std::shared_ptr<HttpClient> m_http;
};

}  // namespace vorel
