#include "chat/turn/suggested_replies.h"

// Placeholder bodies; suggestions replace them.
namespace vorel {
QCoro::Task<void> SuggestedReplies::generateSuggestedReplies() { co_return; }
}  // namespace vorel
