/*
 * Supplies the real time, random numbers and event-loop waits behind overridable methods;
 * nextBelow builds on nextUnit, so an override of that one steers both.
 */
#include "moments/moments_clock.h"

#include <QCoro/QCoroTimer>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace vorel {

MomentsClock::MomentsClock() = default;
MomentsClock::~MomentsClock() = default;

QDateTime MomentsClock::now() const { return QDateTime::currentDateTime(); }

double MomentsClock::nextUnit() { return QRandomGenerator::global()->generateDouble(); }

QCoro::Task<void> MomentsClock::delay(std::chrono::milliseconds duration) { co_await QCoro::sleepFor(duration); }

qint64 MomentsClock::nextBelow(qint64 bound) {
    if (bound <= 0) return 0;
    const auto drawn = qint64(std::floor(nextUnit() * double(bound)));
    // 0.37 with bound 10 gives 3; the clamp keeps an override that returns 1.0 at 9, not 10.
    return std::clamp<qint64>(drawn, 0, bound - 1);
}

std::shared_ptr<MomentsClock> MomentsClock::system() { return std::make_shared<MomentsClock>(); }

}  // namespace vorel
