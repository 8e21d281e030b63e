#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace vorel {

class EventTurnHooks;

// Event-book progress of the open chat, moved along with its turns: events unlock and one becomes
// active before a send, the active one completes after a reply. The session state's
// `isCheckingEventCompletion` keeps the check before a send and the one after a reply apart, and
// its `activeEvent` holds the last event found active.
class TurnEventProgress final : public TurnComponent {
public:
    TurnEventProgress(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session);
    ~TurnEventProgress();

    [[nodiscard]] QCoro::Task<void> checkAndUpdateEvents();
    // The post-reply check: status, then prompt, skipped while another check runs.
    [[nodiscard]] QCoro::Task<void> checkEventCompleteAfterReply();
    [[nodiscard]] std::optional<Json> getActiveEvent();
    // Starts reading the event books in the background when the chat follows one: a book of a
    // thousand events takes longer to parse than the rest of a turn's checks, and the store keeps
    // what it parsed, so the first send's check finds it read.
    void prepareBooks();
    void updateStatusBarFields();

private:
    EventTurnHooks& hooks();

    std::unique_ptr<EventTurnHooks> m_hooks;
    std::shared_ptr<bool> m_alive;
};

}  // namespace vorel
