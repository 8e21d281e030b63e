#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace vorel {

// Starts one chat turn and owns the page's request state: one request at a time, user abort,
// the hidden continue turn.
//
// A turn never leaves half of itself behind: after an abort, a failed or an empty reply the stored
// user message and placeholder are deleted again and the sent text goes back into the input.
// Once the reply is stored, the turn stands, whatever happens in the work that follows it.
class TurnDriver final : public TurnComponent {
public:
    TurnDriver(ChatTurnEngine& engine, ChatPageState& state, ChatPageHost& host);
    ~TurnDriver();

    // The send of the input box (no arguments), of the continue action and of a rewrite.
    [[nodiscard]] QCoro::Task<void> sendMessage(std::optional<QString> customMessageText = std::nullopt,
                                                std::optional<QString> extraContext = std::nullopt,
                                                bool isRewriteRequest = false);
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
