/*
 * Supplies real time and randomness behind the replaceable VoiceClock and VoiceRandom, with delays
 * that suspend the coroutine instead of blocking the thread.
 */
#include "voice/voice_clock.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QRandomGenerator>

namespace vorel {
namespace {

class SystemVoiceClock final : public VoiceClock {
public:
    SystemVoiceClock() { m_timer.start(); }
    qint64 nowMs() const override { return m_timer.elapsed(); }
    QCoro::Task<void> delay(std::chrono::milliseconds duration) override { co_await QCoro::sleepFor(duration); }

private:
    QElapsedTimer m_timer;
};

}  // namespace

// Built on first use and then shared, so all its nowMs() readings count from the same start.
std::shared_ptr<VoiceClock> VoiceClock::system() {
    static const std::shared_ptr<VoiceClock> clock = std::make_shared<SystemVoiceClock>();
    return clock;
}

VoiceRandom systemRandom() {
    return [] { return QRandomGenerator::global()->generateDouble(); };
}

}  // namespace vorel
