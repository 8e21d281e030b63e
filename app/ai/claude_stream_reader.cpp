/*
 * Translates each event of a streamed Messages answer into one step: a piece, a failure or the
 * end. Tool calls are gathered on the side: a block's start adds the call and records its position
 * under the block index, and later deltas use that index to append their part of the input.
 */
#include "ai/claude_stream_reader.h"

#include "core/l10n.h"

namespace vorel {

QString ClaudeStreamReader::refusalText() {
    return pickText("模型拒绝回答这个请求（stop_reason: refusal）",
                    "The model refused to answer this request (stop reason: refusal)");
}

// An error with type "overloaded_error" and message "Overloaded" gives "overloaded_error:
// Overloaded". Without a message the whole body is shown, and a body without an error member gives
// nothing.
std::optional<QString> ClaudeStreamReader::errorOf(const Json& body) const {
    if (!body.is_object()) return std::nullopt;
    const Json* err = jsonMember(body, "error");
    if (!err) return std::nullopt;
    QString message = err->is_object() ? jsonText(*err, "message") : jsonAsText(*err);
    if (message.isEmpty()) message = dumpCompact(body);
    const QString kind = err->is_object() ? jsonText(*err, "type") : QString();
    return kind.isEmpty() ? message : kind + QStringLiteral(": ") + message;
}

StreamStep ClaudeStreamReader::readEvent(const SseParser::Event& event) {
    const QByteArray data = event.data.trimmed();
    const auto parsed = parseJson(data);
    // Every event of this protocol carries a JSON object: one that does not is text that was lost.
    if (!parsed || !parsed->is_object()) return StreamStep::failure(unreadableChunkText(data), false);
    const Json& body = *parsed;
    QString type = jsonText(body, "type");
    // The type inside the JSON wins; the event's own name only stands in for a missing one.
    if (type.isEmpty()) type = QString::fromUtf8(event.event);

    StreamStep step = StreamStep::piece();
    if (type == QLatin1String("content_block_start")) {
        const Json block = body.value("content_block", Json::object());
        if (jsonText(block, "type") == QLatin1String("tool_use")) {
            // The size before the append is the position the new call is about to take.
            m_blocks[body.value("index", -1)] = int(m_calls.size());
            m_calls.append(StreamToolCall{jsonText(block, "id"), jsonText(block, "name"), {}, {}});
        }
    } else if (type == QLatin1String("content_block_delta")) {
        const Json delta = body.value("delta", Json::object());
        const QString kind = jsonText(delta, "type");
        if (kind == QLatin1String("text_delta")) {
            step.add(jsonText(delta, "text"), false);
        } else if (kind == QLatin1String("thinking_delta")) {
            step.add(jsonText(delta, "thinking"), true);
        } else if (kind == QLatin1String("input_json_delta")) {
            // Looked up with find, because operator[] would insert position 0 for an unknown block
            // and mix its input into the first call.
            if (auto slot = m_blocks.find(body.value("index", -1)); slot != m_blocks.end())
                m_calls[slot->second].argumentsText += jsonText(delta, "partial_json");
        }
    } else if (type == QLatin1String("message_delta")) {
        // The stop reason arrives after the content, so text may already have been handed on when
        // the refusal turns the answer into a failure.
        if (jsonText(body.value("delta", Json::object()), "stop_reason") == QLatin1String("refusal"))
            return StreamStep::failure(refusalText());
    } else if (type == QLatin1String("message_stop")) {
        step.done = true;
        step.end = true;
    } else if (type == QLatin1String("error")) {
        // The server gave up mid-answer (overloaded, for one): the stream ends with its reason.
        StreamStep failed = StreamStep::failure(errorOf(body).value_or(dumpCompact(body)));
        const QString kind = jsonText(body.value("error", Json::object()), "type");
        // Overload and rate limit errors are marked busy, apart from other failures.
        failed.busy = kind == QLatin1String("overloaded_error") || kind == QLatin1String("rate_limit_error");
        return failed;
    }
    return step;
}

}  // namespace vorel
