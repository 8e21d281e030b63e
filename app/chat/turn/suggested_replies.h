#pragma once

#include "chat/turn/turn_component.h"

#include <QCoro/QCoroTask>

namespace vorel {

// Two suggested replies for the user, generated from the conversation.
class SuggestedReplies final : public TurnComponent {
public:
    using TurnComponent::TurnComponent;

    [[nodiscard]] QCoro::Task<void> generateSuggestedReplies();
};

}  // namespace vorel
