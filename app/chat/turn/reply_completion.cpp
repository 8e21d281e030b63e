#include "chat/turn/reply_completion.h"

// Placeholder bodies; reply completion replaces them.
namespace vorel {
QCoro::Task<void> ReplyCompletion::handleResponseComplete() { co_return; }
}  // namespace vorel
