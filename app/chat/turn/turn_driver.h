#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vorel {

// Starts one chat turn and owns the session's request state: one request at a time, user abort,
// the hidden continue turn.
//
// A turn never leaves half of itself behind: after an abort, a failed or an empty reply the stored
// user message and placeholder are deleted again and the sent text goes back to the input.
// Once the reply is stored, the turn stands, whatever happens in the work that follows it.
//
// The context is assembled from the stored conversation read newest page first, only as far as
// the context can use it, so a send costs the same in a chat of any length.
class TurnDriver final : public TurnComponent {
public:
    TurnDriver(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session);
    ~TurnDriver();

    // One turn. `fromInput`: `text` is what was typed (already trimmed); once the user message is
    // stored the input empties and the picked pictures are cleared. Otherwise (the continue action,
    // a rewrite, another feature) the text goes as it is and the input stays. `images`: the
    // pictures to send, the picked ones when not given.
    [[nodiscard]] QCoro::Task<void> sendMessage(QString text, bool fromInput,
                                                std::optional<QString> extraContext = std::nullopt,
                                                bool isRewriteRequest = false,
                                                std::optional<QStringList> images = std::nullopt);
    [[nodiscard]] QCoro::Task<void> handleContinueChat();
    [[nodiscard]] QCoro::Task<void> abortCurrentRequest();
    void startRequest();
    void endRequest();

    [[nodiscard]] bool hasVisionModel() const;

    // Replies from this API base skip a leading assistant greeting.
    static constexpr const char* kDeepSeekBaseUrl = "https://api.deepseek.com/";

private:
    std::shared_ptr<bool> m_alive;
};

}  // namespace vorel
