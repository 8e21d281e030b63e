/*
 * Keeps one process-wide atomic count, raised and lowered by Scope objects and readable from any
 * thread.
 */
#include "core/async.h"

#include <atomic>

namespace vorel {

namespace {

std::atomic<int> g_running{0};

}  // namespace

int DetachedTasks::running() { return g_running.load(std::memory_order_acquire); }

DetachedTasks::Scope::Scope() { g_running.fetch_add(1, std::memory_order_acq_rel); }

// The release pairs with the acquire in running: a reader that sees zero also sees what the ended
// coroutines wrote.
DetachedTasks::Scope::~Scope() { g_running.fetch_sub(1, std::memory_order_acq_rel); }

}  // namespace vorel
