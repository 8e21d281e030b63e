/*
 * Builds the streamed Messages request for an agent turn and supplies the reader for its answer.
 * The whole conversation is turned into a fresh body for each request, with nothing kept between
 * turns. System texts are gathered apart from the messages, while user, model and tool result
 * entries keep their order. Calls and results are tied together by the call id, which must be the
 * same on both sides.
 */
#include "ai/agent/anthropic_agent_model.h"

#include "ai/claude_service.h"
#include "ai/claude_stream_reader.h"


namespace vorel {

namespace {

constexpr const char* kAnthropicAgentApiVersion = "2023-06-01";

// Puts pictures before the text. The array is empty when the message has neither, and body() then
// leaves the message out.
Json anthropicUserBlocks(const AgentMessage& m) {
    Json blocks = Json::array();
    for (const AgentAttachment& a : m.attachments) {
        Json source{{"type", "base64"}, {"media_type", toStd(a.mimeType)}, {"data", a.bytes.toBase64().toStdString()}};
        blocks.push_back(Json{{"type", "image"}, {"source", std::move(source)}});
    }
    // The API refuses empty text blocks.
    if (!m.text.isEmpty()) blocks.push_back(Json{{"type", "text"}, {"text", toStd(m.text)}});
    return blocks;
}

// The `input` of a `tool_use` block has to be an object, so blank text, broken JSON and other
// values such as "[1]" all become {}.
Json anthropicToolInput(const QString& text) {
    if (text.trimmed().isEmpty()) return Json::object();
    auto j = parseJson(text);
    return j && j->is_object() ? *j : Json::object();
}

}  // namespace

AnthropicAgentModel::AnthropicAgentModel(QString apiKey, QString baseUrl, QString model, QList<AgentToolSpec> tools)
    : m_apiKey(std::move(apiKey)), m_url(ClaudeService::messagesUrl(baseUrl)), m_model(std::move(model)),
      m_tools(std::move(tools)) {}

Json AnthropicAgentModel::body(const AgentConversation& conversation) const {
    QStringList system;
    Json messages = Json::array();
    for (const AgentMessage& m : conversation) {
        switch (m.kind) {
        case AgentMessage::Kind::system:
            // System texts are collected from anywhere in the conversation, since this protocol
            // has no system role among its messages; they are joined below with a blank line
            // between them.
            if (!m.text.isEmpty()) system << m.text;
            break;
        case AgentMessage::Kind::user: {
            Json blocks = anthropicUserBlocks(m);
            // A message with nothing in it would be refused; it says nothing anyway.
            if (!blocks.empty()) messages.push_back(Json{{"role", "user"}, {"content", std::move(blocks)}});
            break;
        }
        case AgentMessage::Kind::model: {
            Json blocks = Json::array();
            if (!m.text.isEmpty()) blocks.push_back(Json{{"type", "text"}, {"text", toStd(m.text)}});
            for (const AgentToolCall& c : m.toolCalls)
                blocks.push_back(Json{{"type", "tool_use"},
                                      {"id", toStd(c.id)},
                                      {"name", toStd(c.name)},
                                      {"input", anthropicToolInput(c.argumentsText)}});
            // A model turn with neither text nor calls yields no blocks and is skipped, as an
            // empty content list would be refused.
            if (!blocks.empty()) messages.push_back(Json{{"role", "assistant"}, {"content", std::move(blocks)}});
            break;
        }
        case AgentMessage::Kind::toolResults: {
            // All results of one turn go into a single user message, because the API expects the
            // answers to parallel calls together, right after the turn that made them.
            Json blocks = Json::array();
            for (const AgentToolResult& r : m.results)
                blocks.push_back(
                    Json{{"type", "tool_result"}, {"tool_use_id", toStd(r.callId)}, {"content", toStd(r.resultText)}});
            messages.push_back(Json{{"role", "user"}, {"content", std::move(blocks)}});
            break;
        }
        }
    }
    // `max_tokens` is mandatory in this protocol, so it is sent with every request.
    Json body{{"model", toStd(m_model)}, {"max_tokens", kMaxTokens}};
    if (!system.isEmpty()) body["system"] = toStd(system.join(QStringLiteral("\n\n")));
    body["messages"] = std::move(messages);
    if (!m_tools.isEmpty()) {
        Json tools = Json::array();
        for (const AgentToolSpec& t : m_tools)
            tools.push_back(
                Json{{"name", toStd(t.wireName)}, {"description", toStd(t.description)}, {"input_schema", t.schema}});
        body["tools"] = std::move(tools);
    }
    // Must stay on: reader() returns a reader for a stream, not for one whole JSON answer.
    body["stream"] = true;
    return body;
}

HttpRequest AnthropicAgentModel::request(const AgentConversation& conversation) const {
    return streamedJsonPost(m_url,
                            {qMakePair(QByteArray("x-api-key"), m_apiKey.toUtf8()),
                             qMakePair(QByteArray("anthropic-version"), QByteArray(kAnthropicAgentApiVersion))},
                            body(conversation));
}

std::unique_ptr<StreamReader> AnthropicAgentModel::reader() const { return std::make_unique<ClaudeStreamReader>(); }

}  // namespace vorel
