#include "ai/gemini_service.h"

#include "ai/ai_error.h"
#include "ai/gemini_stream_reader.h"
#include "ai/image_data_url.h"
#include "ai/sse_stream.h"

#include <memory>
#include <optional>
#include "core/l10n.h"
#include "platform/log.h"

namespace vorel {

namespace {

AIError typeError(const char* key, const char* expected) {
    return AIError(AIError::Kind::badRequest,
                   QStringLiteral("type error: \"%1\" is not %2").arg(QLatin1String(key), QLatin1String(expected)));
}

void pictureParts(const AIMessage& m, Json& parts) {
    if (!m.imageUrls) return;
    for (const QString& url : *m.imageUrls) {
        const auto picture = ImageDataUrl::parse(url);
        if (!picture) continue;
        const QString mime = picture->mimeType;
        const auto decoded =
            QByteArray::fromBase64Encoding(picture->base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw AIError(AIError::Kind::badRequest, QStringLiteral("FormatException: invalid base64 picture data"));
        parts.push_back(
            Json{{"inlineData", Json{{"mimeType", toStd(mime)}, {"data", decoded.decoded.toBase64().toStdString()}}}});
    }
}

// The reply text of a candidate, thought parts between think tags; whether it asks for calls.
QString candidateText(const Json& candidate, bool* asksForCalls = nullptr) {
    StreamStep step = StreamStep::piece();
    QList<StreamToolCall> calls;
    GeminiStreamReader::readParts(candidate, step, &calls);
    if (asksForCalls) *asksForCalls = !calls.isEmpty();
    ThinkWrapper think;
    QString text = step.shown(think);
    return text + think.close();
}
}  // namespace

Json GeminiService::safetySettings() {
    Json list = Json::array();
    for (const char* category : {"HARM_CATEGORY_HARASSMENT", "HARM_CATEGORY_HATE_SPEECH",
                                 "HARM_CATEGORY_SEXUALLY_EXPLICIT", "HARM_CATEGORY_DANGEROUS_CONTENT"})
        list.push_back(Json{{"category", category}, {"threshold", "BLOCK_NONE"}});
    return list;
}

GeminiService::GeminiService(QString apiKey, QString baseUrl, QString model)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_model(std::move(model)),
      m_http(HttpClient::create()) {
    while (m_baseUrl.endsWith(QLatin1Char('/'))) m_baseUrl.chop(1);
}

const QStringList& GeminiService::modelNames() {
    static const QStringList names{"gemini-3-pro-preview",
                                   "gemini-3-flash-preview",
                                   "gemini-2.0-flash",
                                   "gemini-2.0-flash-exp",
                                   "gemini-2.0-flash-lite",
                                   "gemini-2.0-flash-lite-preview-02-05",
                                   "gemini-2.5-pro-preview-03-25",
                                   "gemini-2.5-pro-exp-03-25",
                                   "gemini-2.5-pro",
                                   "gemini-2.5-flash",
                                   "gemini-1.5-pro",
                                   "gemini-1.5-pro-exp-0827",
                                   "gemini-1.5-flash",
                                   "gemini-1.5-flash-8b",
                                   "gemini-1.0-pro"};
    return names;
}

Json GeminiService::buildRequestBody(const AIChatRequest& request) {
    QString systemText;
    for (const AIMessage& m : request.messages)
        if (m.role == AIMessageRole::system) systemText += m.content + QLatin1Char('\n');
    Json contents = Json::array();
    for (int i = 0; i < request.messages.size(); ++i) {
        const AIMessage& m = request.messages[i];
        if (m.role == AIMessageRole::system) continue;
        Json parts = Json::array();
        if (m.role == AIMessageRole::user) {
            const bool eligible =
                !systemText.isEmpty() && (i == 0 || request.messages[i - 1].role != AIMessageRole::user);
            QString text = m.content;
            if (eligible) {
                text = systemText + QLatin1Char('\n') + m.content;
                systemText.clear();
            }
            parts.push_back(Json{{"text", toStd(text)}});
            pictureParts(m, parts);
            contents.push_back(Json{{"role", "user"}, {"parts", std::move(parts)}});
        } else {
            parts.push_back(Json{{"text", toStd(m.content)}});
            contents.push_back(Json{{"role", "model"}, {"parts", std::move(parts)}});
        }
    }
    Json config = Json::object();
    config["temperature"] = request.temperature.value_or(0.0);
    if (request.options && request.options->is_object()) {
        const Json& o = *request.options;
        // Whole numbers and decimals must arrive as such: a wrong type fails the request.
        auto copy = [&](const char* key, bool decimal) {
            auto it = o.find(key);
            if (it == o.end() || it->is_null()) return;
            if (decimal ? !it->is_number_float() : !it->is_number_integer())
                throw typeError(key, decimal ? "a decimal number" : "a whole number");
            config[key] = *it;
        };
        copy("maxOutputTokens", false);
        copy("topP", true);
        copy("topK", false);
        copy("candidateCount", false);
        if (auto it = o.find("stopSequences"); it != o.end() && it->is_array() && !it->empty())
            config["stopSequences"] = toJsonArray(jsonStringList(*it));
    }
    Json body = Json::object();
    body["contents"] = std::move(contents);
    body["safetySettings"] = safetySettings();
    body["generationConfig"] = std::move(config);
    return body;
}

HttpRequest GeminiService::httpRequest(const QString& method, const Json& body, bool stream) const {
    QString model = m_model;
    if (!model.startsWith(QLatin1String("models/"))) model.prepend(QStringLiteral("models/"));
    HttpRequest r;
    r.method = "POST";
    r.url = QUrl(m_baseUrl + QLatin1Char('/') + model + QLatin1Char(':') + method +
                 (stream ? QStringLiteral("?alt=sse") : QString()));
    r.headers << qMakePair(QByteArray("x-goog-api-key"), m_apiKey.toUtf8())
              << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
    r.body = QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
    r.connectTimeoutMs = r.idleTimeoutMs = stream ? kStreamTimeoutMs : kWholeAnswerTimeoutMs;
    return r;
}

QCoro::Task<AIChatResponse> GeminiService::createChatCompletion(AIChatRequest request) {
    auto http = m_http;
    try {
        const HttpRequest r = httpRequest(QStringLiteral("generateContent"), buildRequestBody(request), false);
        Json probeBody = Json::object();
        probeBody["contents"] = Json::array({Json{{"role", "user"}, {"parts", Json::array({Json{{"text", "你好"}}})}}});
        probeBody["safetySettings"] = safetySettings();
        probeBody["generationConfig"] = Json{{"maxOutputTokens", 10}, {"temperature", 0.7}};
        HttpRequest probe = r;
        probe.body = QByteArray::fromStdString(probeBody.dump());

        const Json answer = co_await http->sendForJson(r);
        const auto candidates = answer.find("candidates");
        if (candidates == answer.end() || !candidates->is_array() || candidates->empty())
            throw AIError(AIError::Kind::badResponse, emptyResponseText());
        const Json& first = (*candidates)[0];
        const QString reason = jsonText(first, "finishReason");
        // An answer stopped by the filters is a failure whatever text it carries, as in the stream:
        // the text is cut where the filter stopped it.
        if (GeminiStreamReader::stopsTheAnswer(reason))
            throw AIError(AIError::Kind::badResponse, GeminiStreamReader::finishMessage(reason));
        bool asksForCalls = false;
        const QString text = candidateText(first, &asksForCalls);
        // An answer of function calls only has no text, like such an answer of the other protocols.
        if (!text.isEmpty() || asksForCalls) co_return AIChatResponse{text};
        const QString blocked = GeminiStreamReader::finishMessage(reason);
        if (!blocked.isEmpty()) throw AIError(AIError::Kind::badResponse, blocked);

        // An empty answer without a reason: a tiny request tells a working connection from a broken one.
        QString probeText;
        bool probeFailed = false;
        try {
            const Json probeAnswer = co_await http->sendForJson(probe);
            if (auto c = probeAnswer.find("candidates"); c != probeAnswer.end() && c->is_array() && !c->empty())
                probeText = candidateText((*c)[0]);
        } catch (const AIError& e) {
            logLine(QStringLiteral("Gemini probe failed: ") + e.message());
            probeFailed = true;
        }
        if (probeFailed)
            throw AIError(AIError::Kind::network,
                          pickText("API连接或配置有问题，请检查API密钥和网络连接",
                                   "API connection or configuration problem: check the API key and the network"));
        if (!probeText.isEmpty())
            throw AIError(
                AIError::Kind::badResponse,
                pickText("API正常工作，但您的特定请求生成了空内容。可能是输入过长或复杂度过高，请尝试简化请求",
                         "The API answered, but with empty content"));
        throw AIError(AIError::Kind::badResponse, pickText("API返回空内容，请检查API密钥和配置是否正确",
                                                           "The API returned empty content: check the API key and the configuration"));
    } catch (const AIError& e) {
        logLine(QStringLiteral("API request failed: ") + e.message());
        throw;
    }
}

AIStream GeminiService::createChatCompletionStream(AIChatRequest request) {
    HttpRequest r;
    try {
        r = httpRequest(QStringLiteral("streamGenerateContent"), buildRequestBody(request), true);
    } catch (const AIError& e) {
        logLine(QStringLiteral("API request failed: ") + e.message());
        return AIStream::failed(e.message());
    }
    return openReaderStream(m_http, std::move(r), std::make_shared<GeminiStreamReader>());
}

QCoro::Task<Json> GeminiService::createImage(QString, std::optional<Json>) {
    throw AIError(AIError::Kind::unsupported, QStringLiteral("Image generation is not supported by Gemini service"));
    co_return Json();
}

QCoro::Task<QStringList> GeminiService::getModelList() { co_return modelNames(); }

}  // namespace vorel
