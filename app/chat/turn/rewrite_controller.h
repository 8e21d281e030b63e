#pragma once

#include "chat/turn/turn_component.h"

#include <QCoro/QCoroTask>

namespace vorel {

// Rewrite and regenerate the last reply, with advice and memory reference, and revert.
class RewriteController final : public TurnComponent {
public:
    using TurnComponent::TurnComponent;

    [[nodiscard]] QCoro::Task<void> regenerateAIResponse();
    [[nodiscard]] bool getAutoRewritePref() const;
    void setAutoRewritePref(bool enabled);
    [[nodiscard]] bool getRewriteMemoryRefPref() const;
    void setRewriteMemoryRefPref(bool enabled);
};

}  // namespace vorel
