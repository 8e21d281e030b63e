#pragma once

#include "ai/stream_reader.h"

#include <map>

namespace vorel {

// Reads a streamed chat completion of an OpenAI-compatible server: each "data:" chunk's first
// choice gives its delta's text, the reasoning some servers stream beside it, and the pieces of the
// tool calls it asks for; a finish reason marks the end of the answer and "[DONE]" ends the stream.
// Chunks without a choice (keep-alive, usage only) show nothing.
class OpenAIStreamReader final : public StreamReader {
public:
    [[nodiscard]] std::optional<QString> errorOf(const Json& body) const override;
    // The reasoning a delta or a whole message carries: "reasoning_content" where the server sends
    // it, else "reasoning" (some send both with the same text).
    [[nodiscard]] static QString reasoningOf(const Json& message);

protected:
    [[nodiscard]] StreamStep readEvent(const SseParser::Event& event) override;
    [[nodiscard]] StreamStep endOfBody() override;

private:
    void addCallPiece(const Json& fragment);

    std::map<int, int> m_slots;  // the index a call's fragments carry → its place in the calls
};

}  // namespace vorel
