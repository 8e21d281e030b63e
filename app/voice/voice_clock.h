#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>

namespace vorel {

// Time as the voice features see it: the current moment and one-shot delays. The application uses
// the system clock; tests hand in a clock they move by hand, so gates and pauses are exact.
class VOREL_EXPORT VoiceClock {
public:
    virtual ~VoiceClock() = default;
    // Milliseconds on a monotonic scale.
    [[nodiscard]] virtual qint64 nowMs() const = 0;
    [[nodiscard]] virtual QCoro::Task<void> delay(std::chrono::milliseconds duration) = 0;

    [[nodiscard]] static std::shared_ptr<VoiceClock> system();
};

// A uniform double in [0, 1); the application draws from a fresh generator each time.
using VoiceRandom = std::function<double()>;
[[nodiscard]] VOREL_EXPORT VoiceRandom systemRandom();

}  // namespace vorel
