#pragma once

#include "platform/audio_player.h"

#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace vorel {

// Playback through Qt Multimedia; the player is created on first use.
class QtAudioPlayer : public AudioPlayer {
public:
    QtAudioPlayer();
    ~QtAudioPlayer() override;

    void play(const QUrl& source) override;
    void pause() override;
    void resume() override;
    void stop() override;
    void setVolume(double volume) override;
    void setLooping(bool loop) override;
    State state() const override;

private:
    void ensurePlayer();

    std::unique_ptr<QAudioOutput> m_output;
    std::unique_ptr<QMediaPlayer> m_player;
    double m_volume = 1.0;
    bool m_loop = false;
};

}  // namespace vorel
