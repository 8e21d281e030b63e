#include "chat/turn/knowledge_recall.h"

// Placeholder bodies; knowledge recall replaces them.
namespace vorel {
void KnowledgeRecall::initializeKnowledgeSettings() {}
QCoro::Task<std::optional<Json>> KnowledgeRecall::recall(Json, Json) { co_return std::nullopt; }
}  // namespace vorel
