/*
 * Adds up the time spent in each phase in process-wide atomic totals. Live Step objects form a
 * stack per thread: a constructor pushes itself, and a destructor pops itself, charges its whole
 * duration to the outer Step and adds just its own share to the total.
 */
#include "core/phase_tally.h"

#include <array>
#include <atomic>

namespace vorel::phase_tally {

namespace {

std::atomic<bool> g_counting{false};
std::array<std::atomic<long long>, size_t(Phase::Count)> g_nanoseconds{};
thread_local Step* t_innermost = nullptr;

}  // namespace

void setCounting(bool on) { g_counting.store(on, std::memory_order_relaxed); }

bool counting() { return g_counting.load(std::memory_order_relaxed); }

void reset() {
    for (auto& ns : g_nanoseconds) ns.store(0, std::memory_order_relaxed);
}

double milliseconds(Phase phase) {
    return double(g_nanoseconds[size_t(phase)].load(std::memory_order_relaxed)) / 1e6;
}

Step::Step(Phase phase) : m_phase(phase), m_counting(counting()) {
    // The flag is read once, at construction, so switching counting while a step runs cannot leave
    // the stack unbalanced.
    if (!m_counting) return;
    m_outer = t_innermost;
    t_innermost = this;
    m_started = std::chrono::steady_clock::now();
}

Step::~Step() {
    if (!m_counting) return;
    const auto took = std::chrono::steady_clock::now() - m_started;
    t_innermost = m_outer;
    if (m_outer) m_outer->m_inner += took;
    // A step of 10 ms whose inner steps took 4 ms adds 6 ms.
    const auto own = std::chrono::duration_cast<std::chrono::nanoseconds>(took - m_inner).count();
    g_nanoseconds[size_t(m_phase)].fetch_add(own, std::memory_order_relaxed);
}

}  // namespace vorel::phase_tally
