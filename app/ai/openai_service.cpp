/*
 * Translates chat and image requests into OpenAI-style JSON, sends them through the OpenAIClient
 * and reads the answers back. Chat calls share buildRequestBody(), which converts the messages and
 * lays the extra parameters over the request's own settings. A whole answer is checked field by
 * field and becomes one text, while a streamed one is handed on as the client's AIStream. AIErrors
 * in the awaited calls are logged and rethrown, so callers still have to handle them.
 */
#include "ai/openai_service.h"

#include "ai/ai_error.h"
#include "ai/openai_stream_reader.h"
#include "core/l10n.h"
#include "platform/log.h"

#include <QLoggingCategory>

namespace vorel {

namespace {
// The level starts at info, so the debug lines below appear only when the logging rules turn this
// category's debug output on.
Q_LOGGING_CATEGORY(lcOpenAI, "app.ai.openai", QtInfoMsg)

// A parameter value as a number: texts (white space around allowed) and JSON numbers; a nested
// map never parses.
std::optional<double> paramReal(const Json& params, const char* key) {
    auto it = params.find(key);
    if (it == params.end() || it->is_null()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (!it->is_string()) return std::nullopt;
    bool ok = false;
    const double v = toQ(it->get<std::string>()).trimmed().toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// Stricter than paramReal(): 4096 and " 4096 " both give 4096, while the JSON number 4096.0 and
// the text "4096.5" give nothing, so the value is left out rather than rounded.
std::optional<qint64> paramWhole(const Json& params, const char* key) {
    auto it = params.find(key);
    if (it == params.end() || it->is_null()) return std::nullopt;
    if (it->is_number_integer()) return it->get<qint64>();
    if (!it->is_string()) return std::nullopt;
    bool ok = false;
    const qint64 v = toQ(it->get<std::string>()).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// Edits the value in place at every depth. An embedded picture under "url" longer than 50
// characters keeps its first 50 plus the 14 of the marker, 64 in all; ordinary links stay whole.
void truncateInObject(Json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "url" && it->is_string()) {
                const QString s = toQ(it->get<std::string>());
                if (s.startsWith(QLatin1String("data:image/")) && s.size() > 50)
                    *it = toStd(s.left(50) + QStringLiteral("...[truncated]"));
            } else {
                // A "url" that is an object or array is searched too; a plain value ends the
                // recursion.
                truncateInObject(*it);
            }
        }
    } else if (value.is_array()) {
        for (auto& v : value) truncateInObject(v);
    }
}
}  // namespace

OpenAIService::OpenAIService(std::shared_ptr<OpenAIClient> client, std::optional<Json> extraParams,
                             std::optional<QString> model)
    : m_client(std::move(client)), m_extraParams(std::move(extraParams)), m_model(std::move(model)) {}

// A message's content is a plain string unless it is a user message with images; then it is an
// array with the text first and one part per image, so two images make three parts. Images on a
// message of another role are not sent.
Json OpenAIService::convertMessages(const QList<AIMessage>& messages) {
    Json out = Json::array();
    for (const AIMessage& m : messages) {
        Json msg = Json::object();
        msg["role"] = toStd(aiMessageRoleText(m.role));
        if (m.role == AIMessageRole::user && m.hasImages()) {
            Json parts = Json::array();
            parts.push_back(Json{{"type", "text"}, {"text", toStd(m.content)}});
            for (const QString& url : *m.imageUrls)
                parts.push_back(
                    Json{{"type", "image_url"}, {"image_url", Json{{"url", toStd(url)}, {"detail", "high"}}}});
            msg["content"] = std::move(parts);
        } else {
            msg["content"] = toStd(m.content);
        }
        out.push_back(std::move(msg));
    }
    return out;
}

Json OpenAIService::buildRequestBody(const AIChatRequest& request, bool stream) const {
    Json body = Json::object();
    body["model"] = toStd(request.model);
    body["messages"] = convertMessages(request.messages);
    std::optional<double> temperature = request.temperature;
    std::optional<qint64> maxTokens;
    std::optional<double> topP, frequencyPenalty, presencePenalty;
    // Each extra parameter applies on its own: one that does not convert is simply not sent (a
    // temperature that does not convert leaves the chat's own).
    if (m_extraParams && m_extraParams->is_object() && !m_extraParams->empty()) {
        const Json& p = *m_extraParams;
        // The extra parameter wins over the request: with 0.7 in the request, "0.2" sends 0.2,
        // while "warm" does not convert and 0.7 stays.
        if (auto t = paramReal(p, "temperature")) temperature = t;
        maxTokens = paramWhole(p, "max_tokens");
        topP = paramReal(p, "top_p");
        frequencyPenalty = paramReal(p, "frequency_penalty");
        presencePenalty = paramReal(p, "presence_penalty");
    }
    // Unset values are omitted instead of sent as null, which leaves the choice to the server.
    if (temperature) body["temperature"] = *temperature;
    if (maxTokens) body["max_tokens"] = *maxTokens;
    if (topP) body["top_p"] = *topP;
    if (frequencyPenalty) body["frequency_penalty"] = *frequencyPenalty;
    if (presencePenalty) body["presence_penalty"] = *presencePenalty;
    body["stream"] = stream;
    return body;
}

// Text that is not JSON comes back unchanged; JSON comes back in compact form, so its spacing may
// differ from the input.
QString OpenAIService::truncateBase64Images(const QString& text) {
    auto j = parseJson(text);
    if (!j) return text;
    truncateInObject(*j);
    return dumpCompact(*j);
}

QCoro::Task<AIChatResponse> OpenAIService::createChatCompletion(AIChatRequest request) {
    // This copy keeps the client alive across the co_await, even if the service is destroyed
    // meanwhile.
    auto client = m_client;
    try {
        const Json body = buildRequestBody(request, false);
        // qCDebug evaluates its arguments only when the category is enabled, so the body is not
        // normally dumped and parsed again for the log.
        qCDebug(lcOpenAI).noquote() << "request:" << truncateBase64Images(dumpCompact(body));
        const Json answer = co_await client->createChatCompletion(body);
        // find() on an answer that is not an object gives end(), so such an answer also ends as
        // badResponse.
        const auto choices = answer.find("choices");
        if (choices == answer.end() || !choices->is_array() || choices->empty())
            throw AIError(AIError::Kind::badResponse, emptyResponseText());
        const Json& first = (*choices)[0];
        const auto message = first.find("message");
        if (message == first.end() || !message->is_object())
            throw AIError(AIError::Kind::badResponse, emptyResponseText());
        // Reasoning comes before the answer, as thinking; an answer that only asks for tool calls
        // has no text, like such an answer of the other protocols.
        const QString reasoning = OpenAIStreamReader::reasoningOf(*message);
        const Json* calls = jsonMember(*message, "tool_calls");
        const bool onlyCalls = calls && calls->is_array() && !calls->empty();
        const auto content = message->find("content");
        const bool hasContent = content != message->end() && content->is_string();
        // A content string counts even when empty. Null content passes only with reasoning or at
        // least one tool call; with neither, the answer is refused.
        if (!hasContent && reasoning.isEmpty() && !onlyCalls)
            throw AIError(AIError::Kind::badResponse, emptyResponseText());
        qCDebug(lcOpenAI).noquote() << "answer" << jsonText(answer, "id") << jsonText(answer, "model")
                                    << jsonText(answer, "usage");
        StreamStep step = StreamStep::piece();
        step.add(reasoning, true);
        if (hasContent) step.add(toQ(content->get<std::string>()), false);
        ThinkWrapper think;
        // shown() and close() work on the same wrapper, so close() has to run last and its text
        // goes at the end.
        QString text = step.shown(think);
        text += think.close();
        co_return AIChatResponse{text};
    } catch (const AIError& e) {
        // Only AIError is logged here; other exceptions pass through without this line.
        logLine(QStringLiteral("API request failed: ") + e.message());
        throw;
    }
}

// A body that cannot be built does not throw to the caller: it is logged and returned as a failed
// stream, so the error arrives where stream errors are handled.
AIStream OpenAIService::createChatCompletionStream(AIChatRequest request) {
    Json body;
    try {
        body = buildRequestBody(request, true);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("API request failed: ") + QString::fromUtf8(e.what()));
        return AIStream::failed(QString::fromUtf8(e.what()));
    }
    qCDebug(lcOpenAI).noquote() << "stream request:" << truncateBase64Images(dumpCompact(body));
    return m_client->createChatCompletionStream(std::move(body));
}

// Gives {"url"} or {"base64", "mime"}, depending on what the server sent. Options that are absent
// or not an object count as empty, so the defaults apply.
QCoro::Task<Json> OpenAIService::createImage(QString prompt, std::optional<Json> options) {
    auto client = m_client;
    // Copied before the first suspension, like the client, so the coroutine does not depend on the
    // service's members later.
    const std::optional<QString> ownModel = m_model;
    try {
        const Json opts = (options && options->is_object()) ? *options : Json::object();
        // Lower-casing comes before the comparison, so "1024X1792" is accepted as "1024x1792"; a
        // size outside the three known here, such as "512x512", becomes 1024x1024.
        QString size = jsonText(opts, "size", QStringLiteral("1024x1024")).toLower();
        if (size != QLatin1String("1024x1792") && size != QLatin1String("1792x1024"))
            size = QStringLiteral("1024x1024");
        // The model in the options goes first, then the one given to the constructor, then the
        // fixed name.
        QString model = jsonText(opts, "model");
        if (model.isEmpty()) model = ownModel.value_or(QString());
        if (model.isEmpty()) model = QStringLiteral("gpt-4o-mini");
        Json body = Json::object();
        body["prompt"] = toStd(prompt);
        body["model"] = toStd(model);
        body["size"] = toStd(size);
        const Json answer = co_await client->createImage(body);
        const auto data = answer.find("data");
        if (data == answer.end() || !data->is_array() || data->empty())
            throw AIError(AIError::Kind::badResponse, emptyResponseText());
        const Json& first = (*data)[0];
        const QString url = jsonText(first, "url");
        // When an entry has both forms, the link wins and the base64 data is dropped.
        if (!url.isEmpty()) co_return Json{{"url", toStd(url)}};
        const QString b64 = jsonText(first, "b64_json");
        // The MIME type is fixed here, not read from the data.
        if (!b64.isEmpty()) co_return Json{{"base64", toStd(b64)}, {"mime", "image/png"}};
        throw AIError(AIError::Kind::badResponse,
                      pickText("API 响应中缺少 data 字段", "The API's answer has no data field"));
    } catch (const AIError& e) {
        logLine(QStringLiteral("API request failed: ") + e.message());
        throw;
    }
}

QCoro::Task<QStringList> OpenAIService::getModelList() {
    auto client = m_client;
    try {
        const Json answer = co_await client->listModels();
        QStringList ids;
        // A missing or non-array "data" gives an empty list, not an error. The ids keep the
        // server's order, duplicates included.
        if (auto data = answer.find("data"); data != answer.end() && data->is_array())
            for (const Json& m : *data) ids << jsonText(m, "id");
        co_return ids;
    } catch (const AIError& e) {
        logLine(QStringLiteral("Failed to get model list: ") + e.message());
        throw;
    }
}

}  // namespace vorel
