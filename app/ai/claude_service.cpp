/*
 * Turns chat requests into calls to the Anthropic Messages API and reads the answers back.
 * buildRequestBody converts the messages to the API's shape and httpRequest adds headers and
 * timeouts. A whole answer is then assembled here from its content blocks, while a streamed one is
 * left to openReaderStream with a ClaudeStreamReader of its own. Requests of one service object
 * share one HTTP client, which is what dispose() aborts.
 */
#include "ai/claude_service.h"

#include "ai/ai_error.h"
#include "ai/claude_models.h"
#include "ai/claude_stream_reader.h"
#include "ai/image_data_url.h"
#include "ai/sse_stream.h"
#include "ai/think_wrapper.h"
#include "platform/log.h"

namespace vorel {

namespace {
// The Messages API requires this version header with each request.
constexpr const char* kApiVersion = "2023-06-01";

// Matches by substring, so "image/jpg" becomes the registered "image/jpeg". A type that matches
// none of the four falls back to JPEG.
QString mediaTypeOf(const QString& type) {
    if (type.contains(QLatin1String("jpeg")) || type.contains(QLatin1String("jpg")))
        return QStringLiteral("image/jpeg");
    if (type.contains(QLatin1String("png"))) return QStringLiteral("image/png");
    if (type.contains(QLatin1String("gif"))) return QStringLiteral("image/gif");
    if (type.contains(QLatin1String("webp"))) return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

// Text goes before the pictures. An empty text gets no block, because the API refuses empty text
// blocks, and a picture URL that does not parse is skipped.
Json blocksOf(const AIMessage& m) {
    Json blocks = Json::array();
    if (!m.content.isEmpty()) blocks.push_back(Json{{"type", "text"}, {"text", toStd(m.content)}});
    if (!m.imageUrls) return blocks;
    for (const QString& url : *m.imageUrls) {
        const auto picture = ImageDataUrl::parse(url);
        if (!picture) continue;
        Json source = Json::object();
        source["type"] = "base64";
        source["media_type"] = toStd(mediaTypeOf(picture->mimeType));
        source["data"] = toStd(picture->base64);
        blocks.push_back(Json{{"type", "image"}, {"source", std::move(source)}});
    }
    return blocks;
}
}  // namespace

ClaudeService::ClaudeService(QString apiKey, QString baseUrl)
    : m_apiKey(std::move(apiKey)), m_url(messagesUrl(baseUrl)), m_http(HttpClient::create()) {}

// "base/" gives "base/v1/messages", and "base/v1//" gives "base/v1/messages" as well, since the
// slashes go before the ending is tested.
QString ClaudeService::messagesUrl(const QString& baseUrl) {
    QString base = baseUrl;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base.endsWith(QLatin1String("/v1")) ? base + QStringLiteral("/messages")
                                               : base + QStringLiteral("/v1/messages");
}

const QStringList& ClaudeService::modelNames() {
    static const QStringList names{
        "claude-3-5-sonnet-latest",   "claude-3-7-sonnet-latest",   "claude-3-5-sonnet-20241022",
        "claude-3-5-sonnet-20240620", "claude-3-5-haiku-latest",    "claude-3-5-haiku-20241022",
        "claude-3-opus-latest",       "claude-3-opus-20240229",     "claude-3-sonnet-20240229",
        "claude-3-haiku-20240307",    "claude-3-7-sonnet-20250219", "claude-3-7-sonnet-latest",
        "claude-sonnet-4-20250514",   "claude-sonnet-4-latest",     "claude-opus-4-20250514"};
    return names;
}

Json ClaudeService::buildRequestBody(const AIChatRequest& request, bool stream) {
    // The API demands a limit, so a missing or null max_tokens still sends this default. A present
    // value of another type, such as the text "500", fails instead of being converted.
    qint64 maxTokens = 1024;
    if (request.options && request.options->is_object()) {
        auto it = request.options->find("max_tokens");
        if (it != request.options->end() && !it->is_null()) {
            if (!it->is_number_integer())
                throw AIError(AIError::Kind::badRequest,
                              QStringLiteral("type error: \"max_tokens\" is not a whole number"));
            maxTokens = it->get<qint64>();
        }
    }
    // Every system text goes out, in order, as the top-level system prompt: the character and the
    // persona usually arrive as separate system messages, and each one matters.
    QStringList systemTexts;
    Json messages = Json::array();
    for (const AIMessage& m : request.messages) {
        if (m.role == AIMessageRole::system) {
            if (!m.content.isEmpty()) systemTexts << m.content;
            continue;
        }
        Json msg = Json::object();
        // System messages were taken out above, so whatever is not from the user goes out as the
        // assistant's.
        msg["role"] = m.role == AIMessageRole::user ? "user" : "assistant";
        msg["content"] = blocksOf(m);
        messages.push_back(std::move(msg));
    }
    Json body = Json::object();
    body["model"] = toStd(ClaudeModels::getModel(request.model));
    body["max_tokens"] = maxTokens;
    if (!systemTexts.isEmpty()) body["system"] = toStd(systemTexts.join(QStringLiteral("\n\n")));
    body["messages"] = std::move(messages);
    if (request.temperature) body["temperature"] = *request.temperature;
    body["stream"] = stream;
    return body;
}

HttpRequest ClaudeService::httpRequest(const Json& body, bool stream) const {
    HttpRequest r;
    r.method = "POST";
    r.url = QUrl(m_url);
    r.headers << qMakePair(QByteArray("x-api-key"), m_apiKey.toUtf8())
              << qMakePair(QByteArray("anthropic-version"), QByteArray(kApiVersion))
              << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
    if (stream) r.headers << qMakePair(QByteArray("Accept"), QByteArray("text/event-stream"));
    // The replace handler swaps invalid UTF-8 for the replacement character; with the default one,
    // dump() would throw on a broken byte in a message.
    r.body = QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
    // One limit serves both connecting and idling, chosen by the kind of answer.
    r.connectTimeoutMs = r.idleTimeoutMs = stream ? kStreamTimeoutMs : kWholeAnswerTimeoutMs;
    return r;
}

QCoro::Task<AIChatResponse> ClaudeService::createChatCompletion(AIChatRequest request) {
    // The local copy keeps the client alive if the service object is destroyed during the wait.
    // The request itself is built from the members before that wait.
    auto http = m_http;
    try {
        HttpRequest r = httpRequest(buildRequestBody(request, false), false);
        const Json answer = co_await http->sendForJson(std::move(r));
        const auto content = answer.find("content");
        if (content == answer.end() || !content->is_array() || content->empty())
            throw AIError(AIError::Kind::badResponse, emptyResponseText());
        // A refusal comes inside a successful answer, so without this test its text would pass as
        // an ordinary reply.
        if (jsonText(answer, "stop_reason") == QLatin1String("refusal"))
            throw AIError(AIError::Kind::badResponse, ClaudeStreamReader::refusalText());
        QString text;
        // One wrapper sees the blocks in order, thinking and answer alike, and close() adds what
        // it still owes at the end. Blocks of other types add no text.
        ThinkWrapper think;
        for (const Json& block : *content) {
            const QString type = jsonText(block, "type");
            if (type == QLatin1String("thinking"))
                text += think.thinking(jsonText(block, "thinking"));
            else if (type == QLatin1String("text"))
                text += think.answer(jsonText(block, "text"));
        }
        text += think.close();
        co_return AIChatResponse{text};
    } catch (const AIError& e) {
        // Logged and passed on unchanged, so the caller still sees the original kind.
        logLine(QStringLiteral("API request failed: ") + e.message());
        throw;
    }
}

AIStream ClaudeService::createChatCompletionStream(AIChatRequest request) {
    HttpRequest r;
    try {
        // Building the body can throw on a bad max_tokens; the caller gets that as a failed stream
        // instead of an exception.
        r = httpRequest(buildRequestBody(request, true), true);
    } catch (const AIError& e) {
        logLine(QStringLiteral("API request failed: ") + e.message());
        return AIStream::failed(e.message());
    }
    // The reader collects tool calls while it reads, so each answer needs a fresh one.
    return openReaderStream(m_http, std::move(r), std::make_shared<ClaudeStreamReader>());
}

QCoro::Task<Json> ClaudeService::createImage(QString, std::optional<Json>) {
    throw AIError(AIError::Kind::unsupported, QStringLiteral("Image generation is not supported by Claude service"));
    // This unreachable co_return makes the function a coroutine, so the error is raised when the
    // task is awaited and not at the call.
    co_return Json();
}

QCoro::Task<QStringList> ClaudeService::getModelList() { co_return modelNames(); }

}  // namespace vorel
