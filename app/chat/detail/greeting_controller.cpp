/*
 * Binds the controller to a chat page's state and host by reference; it owns neither, so both must
 * outlive it.
 */
#include "chat/detail/greeting_controller.h"

// Placeholder bodies; the greetings replace them.
namespace vorel {
GreetingController::GreetingController(ChatPageState& state, ChatPageHost& host) : m_state(state), m_host(host) {}
void GreetingController::initAlternateGreetings() {}
void GreetingController::checkEmptyConversationAndGreetings() {}
QCoro::Task<void> GreetingController::selectAlternateGreeting(QString) { co_return; }
}  // namespace vorel
