#pragma once

#include "ai/ai_chat_request.h"
#include "ai/ai_stream.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <optional>

namespace vorel {

// The provider interface. Callers get a service from AIServiceFactory, own it and call dispose()
// when done. Whole-answer operations fail with AIError; a stream never fails when called: its
// failures arrive as error events.
class AIService {
public:
    virtual ~AIService() = default;

    [[nodiscard]] virtual QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) = 0;
    [[nodiscard]] virtual AIStream createChatCompletionStream(AIChatRequest request) = 0;
    // {"url": …} or {"base64": …, "mime": "image/png"}. Options: "size", "model".
    [[nodiscard]] virtual QCoro::Task<Json> createImage(QString prompt, std::optional<Json> options) = 0;
    [[nodiscard]] virtual QCoro::Task<QStringList> getModelList() = 0;
    // Releases what the service holds; requests still in flight end as cancelled.
    virtual void dispose() {}
};

}  // namespace vorel
