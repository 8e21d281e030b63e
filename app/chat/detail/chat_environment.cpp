#include "chat/detail/chat_environment.h"

// Placeholder bodies; the LivePage environment replaces them.
namespace vorel {
Json ChatEnvironment::build(const Json&) { return Json{{"role", Json::object()}, {"mask", Json::object()}}; }
QCoro::Task<Json> ChatEnvironment::loadPinnedLivePages(QSet<QString>) { co_return Json::object(); }
QCoro::Task<Json> ChatEnvironment::loadAllLivePages() { co_return Json::object(); }
}  // namespace vorel
