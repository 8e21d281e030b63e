#include "chat/turn/rewrite_controller.h"

// Placeholder bodies; rewrite replaces them.
namespace vorel {
QCoro::Task<void> RewriteController::regenerateAIResponse() { co_return; }
bool RewriteController::getAutoRewritePref() const { return false; }
void RewriteController::setAutoRewritePref(bool) {}
bool RewriteController::getRewriteMemoryRefPref() const { return false; }
void RewriteController::setRewriteMemoryRefPref(bool) {}
}  // namespace vorel
