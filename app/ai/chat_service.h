#pragma once

#include "ai/ai_service.h"
#include "ai/ai_stream.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

namespace vorel {

// Sends plain message maps to the chat model of an API configuration and answers whole or as a
// stream of complete sentences. One call at a time per object.
class ChatService {
public:
    // The reply text; fails with AIError "Send message error: …".
    [[nodiscard]] QCoro::Task<QString> sendMessage(Json apiConfig, Json messages,
                                                   std::optional<double> temperature = std::nullopt);
    // How a stream hands its text on: whole sentences (for speech), or each piece as it arrives
    // (for timing the first character).
    enum class Pieces { sentences, asReceived };
    // Sentences as they complete (each event's content is one sentence with its closing marks),
    // the rest at the end; a failure is one fatal error "Stream message error: …". Cancelling the
    // stream cancels the request.
    [[nodiscard]] AIStream sendMessageStream(Json apiConfig, Json messages,
                                             std::optional<double> temperature = std::nullopt,
                                             Pieces pieces = Pieces::sentences);

    // Ends the request in flight, which then fails as cancelled; nothing when none runs.
    void cancel();

    // Cuts complete sentences off the front of `buffer` (sentence ends: 。！？!?, a run of them stays
    // together) and returns them; sentences blank before their marks are dropped.
    static QStringList takeSentences(QString& buffer);

private:
    std::shared_ptr<AIService> m_aiService;
};

}  // namespace vorel
