#include "ai/agent/anthropic_agent_model.h"

#include "ai/claude_service.h"

#include <map>

namespace vorel {

namespace {

constexpr const char* kAnthropicAgentApiVersion = "2023-06-01";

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

Json anthropicToolInput(const QString& text) {
    if (text.trimmed().isEmpty()) return Json::object();
    auto j = parseJson(text);
    return j && j->is_object() ? *j : Json::object();
}

class AnthropicTurnReader final : public AgentTurnReader {
public:
    void read(const SseParser::Event& event, AgentTurn& turn, const TextSink& onText) override {
        const auto data = parseJson(event.data);
        if (!data || !data->is_object()) return;
        const QString type = jsonText(*data, "type");
        if (type == QLatin1String("content_block_start")) {
            const Json block = data->value("content_block", Json::object());
            if (jsonText(block, "type") != QLatin1String("tool_use")) return;
            m_blocks[data->value("index", -1)] = int(turn.calls.size());
            turn.calls.append(AgentToolCall{jsonText(block, "id"), jsonText(block, "name"), {}, {}});
        } else if (type == QLatin1String("content_block_delta")) {
            const Json delta = data->value("delta", Json::object());
            const QString kind = jsonText(delta, "type");
            if (kind == QLatin1String("text_delta")) {
                const QString piece = jsonText(delta, "text");
                if (piece.isEmpty()) return;
                turn.text += piece;
                onText(piece);
            } else if (kind == QLatin1String("input_json_delta")) {
                auto slot = m_blocks.find(data->value("index", -1));
                if (slot != m_blocks.end()) turn.calls[slot->second].argumentsText += jsonText(delta, "partial_json");
            }
        } else if (type == QLatin1String("message_stop")) {
            turn.ended = true;
        } else if (type == QLatin1String("error")) {
            const Json err = data->value("error", Json::object());
            const QString kind = jsonText(err, "type");
            QString message = jsonText(err, "message");
            if (message.isEmpty()) message = dumpCompact(*data);
            turn.error = kind.isEmpty() ? message : kind + QStringLiteral(": ") + message;
            turn.rateLimited = kind == QLatin1String("overloaded_error") || kind == QLatin1String("rate_limit_error");
        }
    }

private:
    std::map<int, int> m_blocks;  // content block index → call
};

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
            if (!blocks.empty()) messages.push_back(Json{{"role", "assistant"}, {"content", std::move(blocks)}});
            break;
        }
        case AgentMessage::Kind::toolResults: {
            Json blocks = Json::array();
            for (const AgentToolResult& r : m.results)
                blocks.push_back(
                    Json{{"type", "tool_result"}, {"tool_use_id", toStd(r.callId)}, {"content", toStd(r.resultText)}});
            messages.push_back(Json{{"role", "user"}, {"content", std::move(blocks)}});
            break;
        }
        }
    }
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
    body["stream"] = true;
    return body;
}

HttpRequest AnthropicAgentModel::request(const AgentConversation& conversation) const {
    return streamedJsonPost(m_url,
                            {qMakePair(QByteArray("x-api-key"), m_apiKey.toUtf8()),
                             qMakePair(QByteArray("anthropic-version"), QByteArray(kAnthropicAgentApiVersion))},
                            body(conversation));
}

std::unique_ptr<AgentTurnReader> AnthropicAgentModel::reader() const { return std::make_unique<AnthropicTurnReader>(); }

}  // namespace vorel
