#include "chat/detail/message_edit_actions.h"

// Placeholder bodies; edit and delete replace them.
namespace vorel {
MessageEditActions::MessageEditActions(ChatPageState& state, ChatPageHost& host) : m_state(state), m_host(host) {}
QCoro::Task<void> MessageEditActions::editMessage(Json) { co_return; }
QCoro::Task<void> MessageEditActions::deleteMessage(Json) { co_return; }
QCoro::Task<void> MessageEditActions::cleanupEmptyMessages() { co_return; }
}  // namespace vorel
