// The record store's part of the application start-up.
#include "core/startup_seams.h"
#include "storage/path_utils.h"

namespace vorel {
namespace {
const bool kRegistered = [] {
    StartupSeams::instance().initPortablePaths = []() -> QCoro::Task<void> { return PathUtils::init(); };
    return true;
}();
}  // namespace
}  // namespace vorel
