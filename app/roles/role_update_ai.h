#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "prompt/prompt_templates.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace vorel {

class ApiConfigStore;
class ChatService;

// The AI role update's request: the role's card fields go to the active configuration's chat model
// with the user's description of the change, and the model answers with the whole set as one JSON
// object. Every request starts from the same base map.
class VOREL_EXPORT RoleUpdateAI final {
public:
    RoleUpdateAI() = delete;

    // The system prompt: the "roleUpdateAISystemPrompt" override (every "{{original}}" replaced by
    // the built-in text) or the built-in text, with "{{role_data}}" filled by the base map as
    // compact JSON; no other placeholder is filled.
    [[nodiscard]] static QString systemPrompt(const CustomPromptMap& overrides, const Json& base);
    // The two messages sent: the system prompt and the trimmed request.
    [[nodiscard]] static Json buildMessages(const CustomPromptMap& overrides, const Json& base, const QString& request);
    // The proposed map from a reply: fences removed, then one JSON object exactly as the model
    // wrote it. Throws with "AI return data format incorrect: " and the reason.
    [[nodiscard]] static Json parseReply(const QString& reply);

    // Sends the request with `chat` and answers the proposed map. Throws with the failure's text:
    // "No available API config", the chat service's "Send message error: …" or the format message.
    [[nodiscard]] static QCoro::Task<Json> request(const ApiConfigStore& configs, ChatService& chat,
                                                   CustomPromptMap overrides, Json base, QString requestText);
};

}  // namespace vorel
