#include "chat/turn/topic_controller.h"

// Placeholder bodies; topics replace them.
namespace vorel {
QCoro::Task<void> TopicController::confirmAndStartNewTopic() { co_return; }
QCoro::Task<void> TopicController::confirmAndStartBacktrack(QString) { co_return; }
QCoro::Task<void> TopicController::startNewTopic(std::optional<QString>, std::optional<QString>, bool) { co_return; }
}  // namespace vorel
