#pragma once

#include "platform/vorel_export.h"

#include <chrono>

namespace vorel::phase_tally {

// The steps between opening a chat and its first painted frame, for the open benchmarks, which ask
// where the time went. A step's time is its own: a step run inside another (a Markdown render
// while a row is built) is taken off the outer one. Nothing is counted until counting is switched
// on; a step then costs two clock reads.
enum class Phase { PageRead, RowBuild, Markdown, Layout, Paint, Count };

VOREL_EXPORT void setCounting(bool on);
[[nodiscard]] VOREL_EXPORT bool counting();
// Sets every step's time back to zero.
VOREL_EXPORT void reset();
// The time counted for the step since the last reset, in milliseconds.
[[nodiscard]] VOREL_EXPORT double milliseconds(Phase phase);

// Counts the time from its construction to its end as `phase`, less the steps inside it on the
// same thread.
class VOREL_EXPORT Step {
public:
    explicit Step(Phase phase);
    ~Step();
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

private:
    Phase m_phase;
    bool m_counting;
    Step* m_outer = nullptr;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::duration m_inner{};
};

}  // namespace vorel::phase_tally
