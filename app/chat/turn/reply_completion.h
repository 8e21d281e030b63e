#pragma once

#include "chat/turn/turn_component.h"

#include <QCoro/QCoroTask>

namespace vorel {

// Everything after a reply was stored, in a fixed order: backup and memory extraction, role
// notebook, draft, event completion, read-aloud, LivePage opening, automatic rewrite.
class ReplyCompletion final : public TurnComponent {
public:
    using TurnComponent::TurnComponent;

    [[nodiscard]] QCoro::Task<void> handleResponseComplete();
};

}  // namespace vorel
