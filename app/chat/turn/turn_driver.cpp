#include "chat/turn/turn_driver.h"

// Placeholder bodies; the turn driver replaces them.
namespace vorel {
QCoro::Task<void> TurnDriver::sendMessage(std::optional<QString>, std::optional<QString>, bool) { co_return; }
QCoro::Task<void> TurnDriver::handleContinueChat() { co_return; }
QCoro::Task<void> TurnDriver::abortCurrentRequest() { co_return; }
void TurnDriver::startRequest() {}
void TurnDriver::endRequest() {}
Json TurnDriver::filterContinueMessages(const Json& messages) { return messages; }
bool TurnDriver::hasVisionModel() const { return false; }
}  // namespace vorel
