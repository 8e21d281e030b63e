#include "ai/agent/openai_agent_model.h"

namespace vorel {

namespace {

Json openAIUserContent(const AgentMessage& m) {
    if (m.attachments.isEmpty()) return toStd(m.text);
    Json parts = Json::array();
    parts.push_back(Json{{"type", "text"}, {"text", toStd(m.text)}});
    for (const AgentAttachment& a : m.attachments) {
        const QString url =
            QStringLiteral("data:") + a.mimeType + QStringLiteral(";base64,") + QString::fromLatin1(a.bytes.toBase64());
        parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", toStd(url)}}}});
    }
    return parts;
}

class OpenAITurnReader final : public AgentTurnReader {
public:
    void read(const SseParser::Event& event, AgentTurn& turn, const TextSink& onText) override {
        const QByteArray data = event.data.trimmed();
        if (data.isEmpty()) return;
        if (data == "[DONE]") {
            turn.ended = true;
            return;
        }
        const auto chunk = parseJson(data);
        if (!chunk || !chunk->is_object()) return;  // a line we do not understand is skipped
        if (auto err = chunk->find("error"); err != chunk->end() && !err->is_null()) {
            QString message = err->is_object() ? jsonText(*err, "message") : jsonAsText(*err);
            turn.error = message.isEmpty() ? dumpCompact(*err) : message;
            return;
        }
        const auto choices = chunk->find("choices");
        if (choices == chunk->end() || !choices->is_array() || choices->empty()) return;
        const Json& delta = (*choices)[0].value("delta", Json::object());
        if (!delta.is_object()) return;
        if (auto c = delta.find("content"); c != delta.end() && c->is_string()) {
            const QString piece = toQ(c->get<std::string>());
            if (!piece.isEmpty()) {
                turn.text += piece;
                onText(piece);
            }
        }
        const auto calls = delta.find("tool_calls");
        if (calls == delta.end() || !calls->is_array()) return;
        for (const Json& fragment : *calls) {
            if (!fragment.is_object()) continue;
            AgentToolCall& call = slotFor(fragment, turn);
            const QString id = jsonString(fragment, "id");
            if (call.id.isEmpty() && !id.isEmpty()) call.id = id;
            const Json function = fragment.value("function", Json::object());
            const QString name = jsonString(function, "name");
            if (call.name.isEmpty()) call.name = name;
            call.argumentsText += jsonString(function, "arguments");
        }
    }

    void finish(AgentTurn& turn) override {
        for (int i = 0; i < turn.calls.size(); ++i)
            if (turn.calls[i].id.isEmpty()) turn.calls[i].id = QStringLiteral("call_%1").arg(i);
    }

private:
    // The call a fragment continues: by its index, else by its id, else the last one.
    AgentToolCall& slotFor(const Json& fragment, AgentTurn& turn) {
        int slot = -1;
        if (auto index = fragment.find("index"); index != fragment.end() && index->is_number_integer()) {
            const int i = index->get<int>();
            if (auto known = m_slots.find(i); known != m_slots.end()) return turn.calls[known->second];
            slot = int(turn.calls.size());
            m_slots[i] = slot;
        } else {
            const QString id = jsonString(fragment, "id");
            for (int i = 0; i < turn.calls.size(); ++i)
                if (!id.isEmpty() && turn.calls[i].id == id) return turn.calls[i];
            if (id.isEmpty() && !turn.calls.isEmpty()) return turn.calls.last();
        }
        turn.calls.append(AgentToolCall{});
        return turn.calls.last();
    }
    std::map<int, int> m_slots;
};

}  // namespace

OpenAIAgentModel::OpenAIAgentModel(QString apiKey, QString baseUrl, QString model, QList<AgentToolSpec> tools)
    : m_apiKey(std::move(apiKey)), m_model(std::move(model)), m_tools(std::move(tools)) {
    while (baseUrl.endsWith(QLatin1Char('/'))) baseUrl.chop(1);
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
                msg["content"] = m.text.isEmpty() ? Json() : Json(toStd(m.text));
                Json calls = Json::array();
                for (const AgentToolCall& c : m.toolCalls) {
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
            for (const AgentToolResult& r : m.results)
                messages.push_back(
                    Json{{"role", "tool"}, {"tool_call_id", toStd(r.callId)}, {"content", toStd(r.resultText)}});
            break;
        }
    }
    Json body{{"model", toStd(m_model)}, {"messages", std::move(messages)}, {"stream", true}};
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
    if (!m_apiKey.isEmpty()) headers << qMakePair(QByteArray("Authorization"), "Bearer " + m_apiKey.toUtf8());
    return streamedJsonPost(m_url, std::move(headers), body(conversation));
}

std::unique_ptr<AgentTurnReader> OpenAIAgentModel::reader() const { return std::make_unique<OpenAITurnReader>(); }

}  // namespace vorel
