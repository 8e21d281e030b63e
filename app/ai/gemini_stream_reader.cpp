#include "ai/gemini_stream_reader.h"

#include "ai/ai_error.h"
#include "core/l10n.h"

namespace vorel {

// {"error": {...}}, or a list holding one.
std::optional<QString> GeminiStreamReader::errorOf(const Json& body) const {
    const Json* holder = &body;
    if (body.is_array() && !body.empty()) holder = &body[0];
    if (!holder->is_object()) return std::nullopt;
    const Json* err = jsonMember(*holder, "error");
    if (!err) return std::nullopt;
    QString message = err->is_object() ? jsonText(*err, "message") : jsonText(*holder, "error");
    if (message.isEmpty()) message = dumpCompact(*err);
    const QString status = err->is_object() ? jsonText(*err, "status") : QString();
    return status.isEmpty() ? message : status + QStringLiteral(": ") + message;
}

void GeminiStreamReader::readParts(const Json& candidate, StreamStep& step, QList<StreamToolCall>* calls) {
    const Json* content = jsonMember(candidate, "content");
    if (!content || !content->is_object()) return;
    const Json* parts = jsonMember(*content, "parts");
    if (!parts || !parts->is_array()) return;
    for (const Json& part : *parts) {
        if (!part.is_object()) continue;
        if (const Json* call = jsonMember(part, "functionCall"); call && call->is_object()) {
            if (!calls) continue;
            StreamToolCall c;
            c.id = jsonString(*call, "id");
            if (c.id.isEmpty()) c.id = QStringLiteral("call_%1").arg(calls->size());
            c.name = jsonText(*call, "name");
            const Json args = call->value("args", Json::object());
            c.argumentsText = dumpCompact(args.is_object() ? args : Json::object());
            c.rawPart = part;
            calls->append(std::move(c));
            continue;
        }
        const QString text = jsonString(part, "text");
        step.add(text, part.value("thought", false) == true);
    }
}

bool GeminiStreamReader::stopsTheAnswer(const QString& reason) {
    return reason == QLatin1String("SAFETY") || reason == QLatin1String("RECITATION");
}

QString GeminiStreamReader::finishMessage(const QString& reason) {
    if (reason == QLatin1String("SAFETY"))
        return pickText("生成的内容被安全过滤拦截，请修改请求或尝试减少敏感内容",
                        "The generated content was blocked for safety");
    if (reason == QLatin1String("RECITATION"))
        return pickText("生成的内容被检测为背诵或大量重复，请尝试使用不同的提示",
                        "The generated content was blocked as recitation");
    if (reason == QLatin1String("OTHER"))
        return pickText("生成的内容被其他原因拦截，可能是违反了使用政策", "The generated content was blocked for another reason");
    return {};
}

StreamStep GeminiStreamReader::readEvent(const SseParser::Event& event) {
    const QByteArray data = event.data.trimmed();
    if (data.isEmpty()) return {};
    const auto chunk = parseJson(data);
    // The server gave up after the answer began: its error ends the stream, not a kept half.
    if (chunk)
        if (const auto message = errorOf(*chunk)) return StreamStep::failure(cutOff(*message));
    if (!chunk || !chunk->is_object()) return StreamStep::failure(unreadableChunkText(data), false);
    if (const Json* feedback = jsonMember(*chunk, "promptFeedback"); feedback && feedback->is_object()) {
        const QString reason = jsonText(*feedback, "blockReason");
        if (!reason.isEmpty()) return StreamStep::failure(pickText("提示词被拦截: ", "Prompt was blocked: ") + reason);
    }
    StreamStep step = StreamStep::piece();
    const Json* candidates = jsonMember(*chunk, "candidates");
    if (!candidates || !candidates->is_array() || candidates->empty()) return step;
    const Json& first = (*candidates)[0];
    const QString reason = jsonText(first, "finishReason");
    if (stopsTheAnswer(reason)) return StreamStep::failure(finishMessage(reason));
    readParts(first, step, &m_calls);
    return step;
}

// A stream that never carried a usable candidate is the empty reply the whole request reports; one
// that only asked for calls is an answer of calls, as in the other protocols.
StreamStep GeminiStreamReader::endOfBody() {
    if (!textArrived() && m_calls.isEmpty()) return StreamStep::failure(emptyResponseText());
    StreamStep step = StreamStep::piece();
    step.done = true;
    step.end = true;
    return step;
}

}  // namespace vorel
