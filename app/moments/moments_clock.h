#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <chrono>
#include <memory>

namespace vorel {

// The moments feed's sense of time and chance: the local time that posts, display times, slot
// windows and log lines are taken from, the random draws of display times and pictures, and the
// pauses of the role's comment replies. One instance serves a world; tests hand in their own to
// set the time, script the draws and pass pauses without waiting.
class VOREL_EXPORT MomentsClock {
public:
    MomentsClock();
    virtual ~MomentsClock();
    MomentsClock(const MomentsClock&) = delete;
    MomentsClock& operator=(const MomentsClock&) = delete;

    // The current local time.
    [[nodiscard]] virtual QDateTime now() const;
    // A number drawn uniformly from [0, 1).
    [[nodiscard]] virtual double nextUnit();
    // Waits `duration` on the event loop.
    [[nodiscard]] virtual QCoro::Task<void> delay(std::chrono::milliseconds duration);

    // A whole number drawn uniformly from [0, bound); 0 when bound is not positive.
    [[nodiscard]] qint64 nextBelow(qint64 bound);

    [[nodiscard]] static std::shared_ptr<MomentsClock> system();
};

}  // namespace vorel
