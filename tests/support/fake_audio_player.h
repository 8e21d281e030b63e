#pragma once

#include "platform/audio_player.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <vector>

namespace vorel::test {

// A scripted player: it records what it is told and reports only what the test makes it report
// (each report delivered on the event loop, as a real player's). `play()` reports playing unless
// the test turned that off; `finish()` reports the end of the source.
class FakeAudioPlayer final : public QObject, public AudioPlayer {
public:
    void setFileSource(const QString& path) override;
    void setBytesSource(const QByteArray& bytes, const QString& mimeType) override;
    void clearSource() override;
    void play() override;
    void pause() override;
    void stop() override;
    void setVolume(double volume) override { m_volume = volume; }
    double volume() const override { return m_volume; }
    void setLooping(bool loop) override { m_loop = loop; }
    bool looping() const override { return m_loop; }
    bool playing() const override { return m_playing; }
    Processing processing() const override { return m_processing; }
    qint64 positionMs() const override { return m_position; }
    qint64 durationMs() const override { return m_duration; }

    // Test controls.
    void finish();
    void fail(const QString& message);
    void reportPlaying(bool playing);
    void reportPosition(qint64 positionMs);
    void setDuration(qint64 ms) { m_duration = ms; }
    // How many reports (state, position, error) have reached the listeners so far: a test that
    // made one waits for this to move before it looks at what the report did or did not change.
    [[nodiscard]] int reportsDelivered() const { return m_delivered; }

    QString file;            // last file source
    QByteArray bytes;        // last in-memory source
    int playCalls = 0;
    int stopCalls = 0;
    bool reportOnPlay = true;

private:
    void report();

    double m_volume = 1.0;
    bool m_loop = false;
    bool m_playing = false;
    Processing m_processing = Processing::Idle;
    qint64 m_position = 0;
    qint64 m_duration = -1;
    int m_delivered = 0;
};

// Hands out fake players and keeps them for the test to drive (a destroyed player reads null).
class FakeAudioPlayerFactory final : public AudioPlayerFactory {
public:
    std::unique_ptr<AudioPlayer> createPlayer() override;
    bool hasOutputDevice() const override { return outputDevice; }
    // The newest player still alive, or null.
    [[nodiscard]] FakeAudioPlayer* last() const;
    QList<QPointer<FakeAudioPlayer>> created;
    bool outputDevice = true;  // false: a machine without speakers
};

}  // namespace vorel::test
