#include "plugins/qt_audio_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>

namespace vorel {

QtAudioPlayer::QtAudioPlayer() = default;
QtAudioPlayer::~QtAudioPlayer() {
    if (m_player) m_player->stop();
}

void QtAudioPlayer::ensurePlayer() {
    if (m_player) return;
    m_output = std::make_unique<QAudioOutput>();
    m_player = std::make_unique<QMediaPlayer>();
    m_player->setAudioOutput(m_output.get());
    m_output->setVolume(float(m_volume));
    m_player->setLoops(m_loop ? QMediaPlayer::Infinite : 1);
}

void QtAudioPlayer::play(const QUrl& source) {
    ensurePlayer();
    m_player->setSource(source);
    m_player->play();
}

void QtAudioPlayer::pause() {
    if (m_player) m_player->pause();
}

void QtAudioPlayer::resume() {
    if (m_player) m_player->play();
}

void QtAudioPlayer::stop() {
    if (m_player) m_player->stop();
}

void QtAudioPlayer::setVolume(double volume) {
    m_volume = qBound(0.0, volume, 1.0);
    if (m_output) m_output->setVolume(float(m_volume));
}

void QtAudioPlayer::setLooping(bool loop) {
    m_loop = loop;
    if (m_player) m_player->setLoops(loop ? QMediaPlayer::Infinite : 1);
}

AudioPlayer::State QtAudioPlayer::state() const {
    if (!m_player) return State::Stopped;
    switch (m_player->playbackState()) {
    case QMediaPlayer::PlayingState:
        return State::Playing;
    case QMediaPlayer::PausedState:
        return State::Paused;
    default:
        return State::Stopped;
    }
}

}  // namespace vorel
