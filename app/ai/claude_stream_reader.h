#pragma once

#include "ai/stream_reader.h"

#include <map>

namespace vorel {

// Reads a streamed answer of the Anthropic Messages API: text and thinking deltas, the tool calls
// of tool_use blocks with their input in pieces; a refusal, an error event or an unreadable event
// is a failure, message_stop the end. Every other event is an empty piece.
class ClaudeStreamReader final : public StreamReader {
public:
    [[nodiscard]] std::optional<QString> errorOf(const Json& body) const override;
    // The model declined to answer: an error the person can read, never an empty reply.
    [[nodiscard]] static QString refusalText();

protected:
    [[nodiscard]] StreamStep readEvent(const SseParser::Event& event) override;

private:
    std::map<int, int> m_blocks;  // content block index → its call
};

}  // namespace vorel
