/*
 * Turns JSON bodies into HTTP requests against one OpenAI-compatible base URL. Each call has
 * request() build the URL, the bearer key and the body, adjusts the time limits where the defaults
 * do not suit, then passes the result to the shared HttpClient. Whole answers come back through
 * sendForJson(), streamed ones through an OpenAIStreamReader.
 */
#include "ai/openai_client.h"

#include "ai/openai_stream_reader.h"
#include "ai/sse_stream.h"

namespace vorel {

namespace {
QString trimTrailingSlashes(QString s) {
    while (s.endsWith(QLatin1Char('/'))) s.chop(1);
    return s;
}
}  // namespace

OpenAIClient::OpenAIClient(QString apiKey, QString baseUrl)
    : m_apiKey(std::move(apiKey)), m_baseUrl(trimTrailingSlashes(std::move(baseUrl))), m_http(HttpClient::create()) {}

HttpRequest OpenAIClient::request(const QByteArray& method, const QString& path, const Json& body) const {
    HttpRequest r;
    r.method = method;
    r.url = QUrl(m_baseUrl + path);
    // With no key the header is left out entirely, rather than sent as an empty bearer.
    if (!m_apiKey.isEmpty()) r.headers << qMakePair(QByteArray("Authorization"), "Bearer " + m_apiKey.toUtf8());
    if (method == "POST") {
        r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
        // Invalid UTF-8 in a text is replaced; the strict handler would throw from dump().
        r.body = QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    r.connectTimeoutMs = kWholeAnswerTimeoutMs;
    r.idleTimeoutMs = kWholeAnswerTimeoutMs;
    return r;
}

QCoro::Task<Json> OpenAIClient::createChatCompletion(Json body) {
    // The coroutine's own reference keeps the HTTP client alive while it is suspended.
    auto http = m_http;
    HttpRequest r = request("POST", QStringLiteral("/chat/completions"), body);
    co_return co_await http->sendForJson(std::move(r));
}

AIStream OpenAIClient::createChatCompletionStream(Json body) {
    HttpRequest r = request("POST", QStringLiteral("/chat/completions"), body);
    r.headers << qMakePair(QByteArray("Accept"), QByteArray("text/event-stream"));
    r.connectTimeoutMs = kStreamTimeoutMs;
    r.idleTimeoutMs = kStreamTimeoutMs;
    // Some compatible servers refuse a streamed call with a plain JSON error body and status 200:
    // the reader finds it outside the event framing.
    return openReaderStream(m_http, std::move(r), std::make_shared<OpenAIStreamReader>());
}

QCoro::Task<Json> OpenAIClient::createImage(Json body) {
    auto http = m_http;
    HttpRequest r = request("POST", QStringLiteral("/images/generations"), body);
    co_return co_await http->sendForJson(std::move(r));
}

QCoro::Task<Json> OpenAIClient::listModels() {
    auto http = m_http;
    HttpRequest r = request("GET", QStringLiteral("/models"));
    // Replaces the five minutes request() sets for answers a model has to generate.
    r.connectTimeoutMs = 30000;
    r.idleTimeoutMs = 30000;
    co_return co_await http->sendForJson(std::move(r));
}

}  // namespace vorel
