#pragma once

#include "ai/ai_message.h"
#include "core/json.h"

#include <QList>
#include <QString>
#include <optional>

namespace vorel {

// The protocols, in this order: OpenAI-compatible chat completions, Gemini generateContent,
// Anthropic Messages, Coze chat v3.
enum class AIApiSpec { openai, gemini, claude, coze };

// "openai", "gemini", "claude", "coze".
QString aiApiSpecName(AIApiSpec spec);
// "AIApiSpec." followed by the name.
QString aiApiSpecDebugText(AIApiSpec spec);

// One request. Options are provider settings; a value of the wrong type under a key a provider
// reads fails that operation.
struct AIChatRequest {
    QString model;
    QList<AIMessage> messages;
    std::optional<double> temperature;
    std::optional<Json> options;  // an object when set
};

// A whole answer.
struct AIChatResponse {
    QString content;
};

// One streamed piece: its text (empty when the event carries none) and whether it ends the answer.
struct AIStreamChatResponse {
    QString content;
    bool done = false;
};

}  // namespace vorel
