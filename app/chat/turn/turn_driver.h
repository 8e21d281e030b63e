#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vorel {

// Starts one chat turn and owns the page's request state: one request at a time, user abort,
// the hidden continue turn.
class TurnDriver final : public TurnComponent {
public:
    using TurnComponent::TurnComponent;

    // The send of the input box (no arguments), of the continue action and of a rewrite.
    [[nodiscard]] QCoro::Task<void> sendMessage(std::optional<QString> customMessageText = std::nullopt,
                                                std::optional<QString> extraContext = std::nullopt,
                                                bool isRewriteRequest = false);
    [[nodiscard]] QCoro::Task<void> handleContinueChat();
    [[nodiscard]] QCoro::Task<void> abortCurrentRequest();
    void startRequest();
    void endRequest();

    // The messages whose trimmed content is not the continue marker.
    [[nodiscard]] static Json filterContinueMessages(const Json& messages);
    [[nodiscard]] bool hasVisionModel() const;

    static constexpr const char* kContinueMarker = "<Continue the Chat/>";
};

}  // namespace vorel
