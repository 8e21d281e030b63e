/*
 * Turns the JSON chunks of a streamed chat completion into steps and puts tool calls together from
 * their fragments. readEvent() tests an event in a fixed order: end marker, unreadable JSON,
 * error, then the first choice. Text leaves in the returned step, while tool call fragments go
 * through addCallPiece() into m_calls, which lasts for the whole answer. endOfBody() gives an id
 * made from its position to a call that received none.
 */
#include "ai/openai_stream_reader.h"

namespace vorel {

std::optional<QString> OpenAIStreamReader::errorOf(const Json& body) const {
    if (!body.is_object()) return std::nullopt;
    const auto err = body.find("error");
    if (err == body.end() || err->is_null()) return std::nullopt;
    // The error may be an object with a message or a bare value; if neither gives text, the whole
    // error is shown as compact JSON.
    QString message = err->is_object() ? jsonText(*err, "message") : jsonText(body, "error");
    if (message.isEmpty()) message = dumpCompact(*err);
    return message;
}

QString OpenAIStreamReader::reasoningOf(const Json& message) {
    const QString content = jsonString(message, "reasoning_content");
    return content.isEmpty() ? jsonString(message, "reasoning") : content;
}

StreamStep OpenAIStreamReader::readEvent(const SseParser::Event& event) {
    const QByteArray data = event.data.trimmed();
    if (data.isEmpty()) return {};
    if (data == "[DONE]") return StreamStep::finished();
    const auto chunk = parseJson(data);
    // Not fatal: a broken chunk is reported and the chunks after it are still read.
    if (!chunk) return StreamStep::failure(unreadableChunkText(data), false);
    // A chunk that carries an error is the server giving up mid-answer: its message ends the stream.
    if (const auto message = errorOf(*chunk)) return StreamStep::failure(*message);
    if (!chunk->is_object()) return {};
    const auto choices = chunk->find("choices");
    if (choices == chunk->end() || !choices->is_array() || choices->empty()) return {};
    const Json& first = (*choices)[0];
    StreamStep step = StreamStep::piece();
    if (const Json* delta = jsonMember(first, "delta"); delta && delta->is_object()) {
        step.add(reasoningOf(*delta), true);
        step.add(jsonString(*delta, "content"), false);
        if (const Json* calls = jsonMember(*delta, "tool_calls"); calls && calls->is_array())
            for (const Json& fragment : *calls)
                if (fragment.is_object()) addCallPiece(fragment);
    }
    // "finish_reason": null is how every chunk but the last says "not yet".
    step.done = jsonMember(first, "finish_reason") != nullptr;
    // A finish reason sets done but leaves end false, so chunks after it are still read until
    // "[DONE]" or the end of the body.
    return step;
}

StreamStep OpenAIStreamReader::endOfBody() {
    for (int i = 0; i < m_calls.size(); ++i)
        if (m_calls[i].id.isEmpty()) m_calls[i].id = QStringLiteral("call_%1").arg(i);
    return {};
}

// A fragment continues the call of its index, else the call of its id, else the last one.
void OpenAIStreamReader::addCallPiece(const Json& fragment) {
    StreamToolCall* call = nullptr;
    const QString id = jsonString(fragment, "id");
    if (const Json* index = jsonMember(fragment, "index"); index && index->is_number_integer()) {
        const int i = index->get<int>();
        if (auto known = m_slots.find(i); known != m_slots.end()) {
            call = &m_calls[known->second];
        } else {
            // This is the place the call appended below will take: with two calls gathered, a new
            // index 5 maps to place 2.
            m_slots[i] = int(m_calls.size());
        }
    } else {
        for (StreamToolCall& c : m_calls)
            if (!id.isEmpty() && c.id == id) call = &c;
        // An id not seen before starts a new call; only a fragment without an id joins the last
        // one.
        if (!call && id.isEmpty() && !m_calls.isEmpty()) call = &m_calls.last();
    }
    if (!call) {
        m_calls.append(StreamToolCall{});
        call = &m_calls.last();
    }
    // Id and name are kept from the first fragment that has them, while arguments are joined in
    // order of arrival: {"a" and then :1} give {"a":1}.
    if (call->id.isEmpty()) call->id = id;
    const Json function = fragment.value("function", Json::object());
    if (call->name.isEmpty()) call->name = jsonString(function, "name");
    call->argumentsText += jsonString(function, "arguments");
}

}  // namespace vorel
