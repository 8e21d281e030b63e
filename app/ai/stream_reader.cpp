/*
 * Holds what the vendors' readers share around their own readEvent() and endOfBody(). read() and
 * finish() note whether text has arrived, and foreignLine() collects stray lines that finish()
 * then tries as one JSON error body before asking endOfBody().
 */
#include "ai/stream_reader.h"

#include "core/l10n.h"

namespace vorel {

namespace {
// The most of a body outside the event framing that is kept to be read at the end.
constexpr qsizetype kMaxTrailingBody = 64 * 1024;
}  // namespace

StreamStep StreamReader::read(const SseParser::Event& event) {
    StreamStep step = readEvent(event);
    if (step.kind == StreamStep::Kind::piece && !step.texts.isEmpty()) m_textArrived = true;
    return step;
}

void StreamReader::foreignLine(QByteArrayView line) {
    // A line that would reach the bound is dropped whole, though a shorter one after it may still
    // fit. The newline added below keeps a JSON body spread over several lines readable.
    if (m_trailing.size() + line.size() >= kMaxTrailingBody) return;
    m_trailing.append(line.data(), line.size());
    m_trailing.append('\n');
}

StreamStep StreamReader::finish() {
    if (const auto body = parseJson(m_trailing.trimmed()))
        if (const auto message = errorOf(*body)) return StreamStep::failure(cutOff(*message));
    StreamStep step = endOfBody();
    if (step.kind == StreamStep::Kind::piece && !step.texts.isEmpty()) m_textArrived = true;
    return step;
}

QString StreamReader::unreadableChunkText(const QByteArray& data) {
    // The cut is at 200 bytes, not characters, so a multi-byte character at the edge may show as a
    // replacement character.
    return pickText("无法解析的数据块: ", "Unreadable chunk: ") + QString::fromUtf8(data.left(200));
}

QString StreamReader::cutOff(const QString& message) const {
    return m_textArrived ? message + pickText("（回复在中途被截断）", " (the answer was cut off)") : message;
}

}  // namespace vorel
