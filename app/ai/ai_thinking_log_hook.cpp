// The factory's lines about which service it built go to the thinking log of the turn.
#include "ai/ai_service_factory.h"
#include "prompt/thinking_log.h"

namespace vorel {
namespace {
const bool kRegistered = [] {
    AIServiceFactory::setThinkingLogWriter([](const QString& line) { ThinkingLog::log(line); });
    return true;
}();
}  // namespace
}  // namespace vorel
