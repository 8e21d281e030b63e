#pragma once

#include "platform/audio_player.h"

#include <QBuffer>
#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace vorel {

// A player over Qt Multimedia. It always has an audio output: without one, the GStreamer back end
// never reaches the end of the media on a machine without a sound device.
class QtAudioPlayer final : public AudioPlayer {
public:
    QtAudioPlayer();
    ~QtAudioPlayer() override;

    void setFileSource(const QString& path) override;
    void setBytesSource(const QByteArray& bytes, const QString& mimeType) override;
    void clearSource() override;
    void play() override;
    void pause() override;
    void stop() override;
    void setVolume(double volume) override;
    double volume() const override { return m_volume; }
    void setLooping(bool loop) override;
    bool looping() const override { return m_loop; }
    bool playing() const override;
    Processing processing() const override;
    qint64 positionMs() const override;
    qint64 durationMs() const override;

private:
    void report();

    std::unique_ptr<QAudioOutput> m_output;
    std::unique_ptr<QMediaPlayer> m_player;
    std::unique_ptr<QBuffer> m_buffer;
    double m_volume = 1.0;
    bool m_loop = false;
};

class QtAudioPlayerFactory final : public AudioPlayerFactory {
public:
    std::unique_ptr<AudioPlayer> createPlayer() override { return std::make_unique<QtAudioPlayer>(); }
    bool hasOutputDevice() const override;
};

}  // namespace vorel
