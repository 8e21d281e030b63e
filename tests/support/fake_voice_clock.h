#pragma once

#include "core/completer.h"
#include "voice/voice_clock.h"

#include <map>

namespace vorel::test {

// A clock the test moves: delays end when advance() passes their moment.
class FakeVoiceClock final : public VoiceClock {
public:
    qint64 nowMs() const override { return m_now; }
    QCoro::Task<void> delay(std::chrono::milliseconds duration) override {
        Completer<bool> done;
        m_waiting.emplace(m_now + duration.count(), done);
        co_await done.future();
    }
    // Moves time on; every delay that ends by then is released (on the event loop).
    void advance(qint64 ms) {
        m_now += ms;
        while (!m_waiting.empty() && m_waiting.begin()->first <= m_now) {
            Completer<bool> done = m_waiting.begin()->second;
            m_waiting.erase(m_waiting.begin());
            done.complete(true);
        }
    }
    [[nodiscard]] int pendingDelays() const { return int(m_waiting.size()); }

private:
    qint64 m_now = 1000000;
    std::multimap<qint64, Completer<bool>> m_waiting;
};

}  // namespace vorel::test
