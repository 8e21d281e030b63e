/*
 * Supplies the event hooks of a turn with fixed results: both checks complete at once, no event is
 * reported active, and the status bar fields stay as they are.
 */
#include "chat/turn/event_progress.h"

// Placeholder bodies; the event step replaces them.
namespace vorel {
EventProgress::EventProgress(ChatTurnEngine& engine, ChatPageState& state, ChatPageHost& host)
    : TurnComponent(engine, state, host) {}
EventProgress::~EventProgress() = default;
QCoro::Task<void> EventProgress::checkAndUpdateEvents() { co_return; }
QCoro::Task<void> EventProgress::checkEventCompleteAfterReply() { co_return; }
std::optional<Json> EventProgress::getActiveEvent() { return std::nullopt; }
void EventProgress::updateStatusBarFields() {}
}  // namespace vorel
