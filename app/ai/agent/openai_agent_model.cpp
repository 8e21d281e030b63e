/*
 * Builds the streamed chat completions request for an agent turn and supplies the reader for its
 * answer. The constructor fixes the endpoint, and body() turns the whole conversation into
 * `messages` for each request. System texts stay in their place as messages of their own, and each
 * tool result becomes a separate message. Call ids link those results to the assistant message
 * that asked for them.
 */
#include "ai/agent/openai_agent_model.h"

#include "ai/openai_stream_reader.h"

namespace vorel {

namespace {

// Sends a plain string when there are no attachments, the form that servers with text-only models
// also understand, and a list of parts otherwise, text first.
Json openAIUserContent(const AgentMessage& m) {
    if (m.attachments.isEmpty()) return toStd(m.text);
    Json parts = Json::array();
    parts.push_back(Json{{"type", "text"}, {"text", toStd(m.text)}});
    for (const AgentAttachment& a : m.attachments) {
        // Pictures are embedded as data URLs, so a PNG starts with "data:image/png;base64,".
        const QString url =
            QStringLiteral("data:") + a.mimeType + QStringLiteral(";base64,") + QString::fromLatin1(a.bytes.toBase64());
        parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", toStd(url)}}}});
    }
    return parts;
}

}  // namespace

OpenAIAgentModel::OpenAIAgentModel(QString apiKey, QString baseUrl, QString model, QList<AgentToolSpec> tools)
    : m_apiKey(std::move(apiKey)), m_model(std::move(model)), m_tools(std::move(tools)) {
    while (baseUrl.endsWith(QLatin1Char('/'))) baseUrl.chop(1);
    // Trailing slashes are gone by now, so bases ending in "/v1" and "/v1/" both give
    // "/v1/chat/completions".
    m_url = baseUrl + QStringLiteral("/chat/completions");
}

Json OpenAIAgentModel::body(const AgentConversation& conversation) const {
    Json messages = Json::array();
    for (const AgentMessage& m : conversation) {
        switch (m.kind) {
        case AgentMessage::Kind::system:
            messages.push_back(Json{{"role", "system"}, {"content", toStd(m.text)}});
            break;
        case AgentMessage::Kind::user:
            messages.push_back(Json{{"role", "user"}, {"content", openAIUserContent(m)}});
            break;
        case AgentMessage::Kind::model: {
            Json msg{{"role", "assistant"}};
            if (m.toolCalls.isEmpty()) {
                msg["content"] = toStd(m.text);
            } else {
                // With calls present, missing text is sent as null, which the protocol allows for
                // an assistant message only when it carries calls.
                msg["content"] = m.text.isEmpty() ? Json() : Json(toStd(m.text));
                Json calls = Json::array();
                for (const AgentToolCall& c : m.toolCalls) {
                    // `arguments` is a string holding JSON, not an object. Blank text becomes "{}"
                    // so that it still parses; other text goes back exactly as it came, without a
                    // check.
                    const QString arguments =
                        c.argumentsText.trimmed().isEmpty() ? QStringLiteral("{}") : c.argumentsText;
                    calls.push_back(Json{{"id", toStd(c.id)},
                                         {"type", "function"},
                                         {"function", Json{{"name", toStd(c.name)}, {"arguments", toStd(arguments)}}}});
                }
                msg["tool_calls"] = std::move(calls);
            }
            messages.push_back(std::move(msg));
            break;
        }
        case AgentMessage::Kind::toolResults:
            // One message per result, unlike the Anthropic and Gemini bodies: two calls in a turn
            // give two "tool" messages, each with its own `tool_call_id`.
            for (const AgentToolResult& r : m.results)
                messages.push_back(
                    Json{{"role", "tool"}, {"tool_call_id", toStd(r.callId)}, {"content", toStd(r.resultText)}});
            break;
        }
    }
    Json body{{"model", toStd(m_model)}, {"messages", std::move(messages)}, {"stream", true}};
    // The key is left out when there are no tools, since an empty list may be refused.
    if (!m_tools.isEmpty()) {
        Json tools = Json::array();
        for (const AgentToolSpec& t : m_tools)
            tools.push_back(Json{
                {"type", "function"},
                {"function",
                 Json{{"name", toStd(t.wireName)}, {"description", toStd(t.description)}, {"parameters", t.schema}}}});
        body["tools"] = std::move(tools);
    }
    return body;
}

HttpRequest OpenAIAgentModel::request(const AgentConversation& conversation) const {
    QList<QPair<QByteArray, QByteArray>> headers;
    // An empty key adds no header at all, rather than a "Bearer " with nothing after it.
    if (!m_apiKey.isEmpty()) headers << qMakePair(QByteArray("Authorization"), "Bearer " + m_apiKey.toUtf8());
    return streamedJsonPost(m_url, std::move(headers), body(conversation));
}

std::unique_ptr<StreamReader> OpenAIAgentModel::reader() const { return std::make_unique<OpenAIStreamReader>(); }

}  // namespace vorel
