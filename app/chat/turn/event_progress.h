#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vorel {

// Event-book progress of the open chat, moved along with its turns.
class EventProgress final : public TurnComponent {
public:
    EventProgress(ChatTurnEngine& engine, ChatPageState& state, ChatPageHost& host);
    ~EventProgress();

    [[nodiscard]] QCoro::Task<void> checkAndUpdateEvents();
    // The post-reply check: status, then prompt, skipped while another check runs.
    [[nodiscard]] QCoro::Task<void> checkEventCompleteAfterReply();
    [[nodiscard]] std::optional<Json> getActiveEvent();
    void updateStatusBarFields();
};

}  // namespace vorel
