#pragma once

#include "ai/stream_reader.h"

namespace vorel {

// Reads a streamed generateContent answer: each chunk's first candidate gives its text parts, its
// thought parts as thinking and its function calls. A blocked prompt, a candidate stopped for
// safety or recitation and an error object end the answer with their reason; an answer that never
// carried text, thinking or a call is the empty reply.
class GeminiStreamReader final : public StreamReader {
public:
    [[nodiscard]] std::optional<QString> errorOf(const Json& body) const override;

    // The text, thought and function-call parts of a candidate, in order; other parts (inline
    // picture data, executable code and its result) are no text of the reply and are left out.
    // A content without parts is simply empty.
    static void readParts(const Json& candidate, StreamStep& step, QList<StreamToolCall>* calls);
    // The finish reasons that fail an answer, whole or streamed.
    [[nodiscard]] static bool stopsTheAnswer(const QString& reason);
    // What an answer stopped for `reason` says; empty for a reason that stops nothing.
    [[nodiscard]] static QString finishMessage(const QString& reason);

protected:
    [[nodiscard]] StreamStep readEvent(const SseParser::Event& event) override;
    [[nodiscard]] StreamStep endOfBody() override;
};

}  // namespace vorel
