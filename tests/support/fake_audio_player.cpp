/*
 * Changes its own playback fields at once but queues what listeners hear on zero-delay timers, so
 * a caller sees the new state before any report arrives. Play and pause go through reportPlaying,
 * while stop and finish set the fields themselves and then call report. The delivered count rises
 * after a report has been passed on.
 */
#include "support/fake_audio_player.h"

#include <QTimer>

namespace vorel::test {

void FakeAudioPlayer::setFileSource(const QString& path) {
    file = path;
    bytes.clear();
    m_processing = Processing::Ready;
}

void FakeAudioPlayer::setBytesSource(const QByteArray& data, const QString&) {
    bytes = data;
    file.clear();
    m_processing = Processing::Ready;
}

void FakeAudioPlayer::clearSource() {
    file.clear();
    bytes.clear();
    m_playing = false;
    m_processing = Processing::Idle;
}

void FakeAudioPlayer::play() {
    ++playCalls;
    if (reportOnPlay) reportPlaying(true);
}

void FakeAudioPlayer::pause() { reportPlaying(false); }

void FakeAudioPlayer::stop() {
    ++stopCalls;
    if (!m_playing) return;
    m_playing = false;
    report();
}

void FakeAudioPlayer::finish() {
    m_playing = false;
    m_processing = Processing::Completed;
    report();
}

void FakeAudioPlayer::fail(const QString& message) {
    m_playing = false;
    QTimer::singleShot(0, this, [this, message] {
        reportError(message);
        ++m_delivered;
    });
}

void FakeAudioPlayer::reportPlaying(bool playing) {
    m_playing = playing;
    // Playing again after finish() therefore reports Ready, not Completed.
    if (m_processing == Processing::Completed || m_processing == Processing::Idle) m_processing = Processing::Ready;
    report();
}

void FakeAudioPlayer::reportPosition(qint64 positionMs) {
    m_position = positionMs;
    QTimer::singleShot(0, this, [this, positionMs] {
        // The qualified name reaches the base class; unqualified, this would call itself and queue
        // timers without end.
        AudioPlayer::reportPosition(positionMs);
        ++m_delivered;
    });
}

void FakeAudioPlayer::report() {
    // Copied now, so play() followed at once by stop() delivers playing and then not playing,
    // instead of the final state twice.
    const bool playing = m_playing;
    const Processing processing = m_processing;
    QTimer::singleShot(0, this, [this, playing, processing] {
        reportState(playing, processing);
        ++m_delivered;
    });
}

std::unique_ptr<AudioPlayer> FakeAudioPlayerFactory::createPlayer() {
    auto player = std::make_unique<FakeAudioPlayer>();
    created << QPointer<FakeAudioPlayer>(player.get());
    return player;
}

FakeAudioPlayer* FakeAudioPlayerFactory::last() const {
    for (auto it = created.crbegin(); it != created.crend(); ++it)
        if (*it) return it->data();
    return nullptr;
}

}  // namespace vorel::test
