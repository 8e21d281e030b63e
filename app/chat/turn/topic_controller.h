#pragma once

#include "chat/turn/turn_component.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vorel {

// Topics: archive the conversation under a title, backtrack to a message, summarise into memory.
class TopicController final : public TurnComponent {
public:
    using TurnComponent::TurnComponent;

    [[nodiscard]] QCoro::Task<void> confirmAndStartNewTopic();
    [[nodiscard]] QCoro::Task<void> confirmAndStartBacktrack(QString messageId);
    [[nodiscard]] QCoro::Task<void> startNewTopic(std::optional<QString> messageId, std::optional<QString> title,
                                                  bool shouldClearIndex = false);
};

}  // namespace vorel
