#pragma once

#include "core/completer.h"
#include "platform/vorel_export.h"
#include "voice/voice_clock.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace vorel {

class AudioPlayer;

// The audio queue of the voice call: one player with a playlist of files played one after
// another, the ringtone, and the published playing state. One instance for the process.
class VOREL_EXPORT AudioService final : public QObject {
    Q_OBJECT
public:
    static inline const QString kRingtone = QStringLiteral(":/assets/ringtone.wav");

    // The process-wide queue.
    [[nodiscard]] static AudioService& instance();
    // A queue of its own (tests); the application uses instance().
    explicit AudioService(std::shared_ptr<VoiceClock> clock = VoiceClock::system());
    ~AudioService() override;

    // Replaces the queue with the file; completes when its playback has ended. Fails with the text
    // shown to the person.
    [[nodiscard]] QCoro::Task<void> play(QString path);
    // Appends the file; on an empty queue this starts playback and completes when the queue has
    // finished.
    [[nodiscard]] QCoro::Task<void> enqueue(QString path);
    // The ringtone at volume 0.7, repeating until stop().
    [[nodiscard]] QCoro::Task<void> playAsset();
    // Stops and empties the queue; never fails.
    [[nodiscard]] QCoro::Task<void> stop();
    [[nodiscard]] QCoro::Task<void> clearQueue();

    [[nodiscard]] bool isPlaying() const;
    [[nodiscard]] bool hasQueuedItems() const { return !m_playlist.isEmpty(); }
    [[nodiscard]] const QStringList& playlist() const { return m_playlist; }
    [[nodiscard]] double volume() const;
    [[nodiscard]] bool looping() const;

signals:
    void playingStateChanged(bool playing);

private:
    AudioPlayer* player();
    // Reports of the player are published when they change the state; the queue's own steps
    // (start, end, failure) always publish.
    void publish(bool playing, bool force = false);
    void handlePlaybackCompletion();
    void endRun();
    [[nodiscard]] QCoro::Task<bool> runUntilStopped();

    std::unique_ptr<AudioPlayer> m_player;
    std::shared_ptr<VoiceClock> m_clock;
    QStringList m_playlist;
    bool m_starting = false;
    bool m_runFailed = false;
    bool m_published = false;
    // Completed when the current playback stops (end of the queue, stop, error).
    Completer<bool> m_run;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vorel
