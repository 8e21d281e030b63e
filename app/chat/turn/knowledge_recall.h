#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <optional>

namespace vorel {

// The knowledge-book settings of the chat page and the recall of the most similar segments for
// the context.
class KnowledgeRecall final : public TurnComponent {
public:
    using TurnComponent::TurnComponent;

    void initializeKnowledgeSettings();
    void updateKnowledgeSettings() { initializeKnowledgeSettings(); }

    // The knowledge message {"role": "system", "content": …} for `current` (the message to answer)
    // given the passed conversation, or nullopt. Never fails: failures end in a thinking-log line.
    [[nodiscard]] QCoro::Task<std::optional<Json>> recall(Json messages, Json current);
};

}  // namespace vorel
