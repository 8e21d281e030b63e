/*
 * Plays voice files one after another, or a looping ringtone, through one player that is created
 * on first need. Each start opens a run, a completer that the starting coroutine awaits, and the
 * player's listener reports back into handlePlaybackCompletion, which either moves to the next
 * file or closes the run. Stopping, an error or a newer run closes it too, so a waiter is released
 * in each of these cases. The playlist's first entry is the file being played. Since the queue can
 * be destroyed while a coroutine waits, code that resumes checks a shared alive flag before it
 * touches members.
 */
#include "voice/audio_service.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "platform/audio_player.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "voice/audio_device_notice.h"
#include "voice/voice_error.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace vorel {

AudioService& AudioService::instance() {
    // Allocated once and never deleted, so no destructor runs on it during program exit.
    static auto* queue = new AudioService();
    return *queue;
}

AudioService::AudioService(std::shared_ptr<VoiceClock> clock) : m_clock(std::move(clock)) {
    // No playback is under way yet, so the first run starts out finished.
    m_run.complete(true);
}

AudioService::~AudioService() {
    *m_alive = false;
    // The listener captures `this`, so it has to go before the members do. The alive flag is
    // cleared before endRun because ending the run can resume a waiter, which reads its own copy
    // of that flag.
    if (m_player) m_player->clearListeners();
    endRun();
}

AudioPlayer* AudioService::player() {
    if (m_player) return m_player.get();
    auto* factory = plugin<AudioPlayerFactory>();
    if (!factory) throw VoiceError(pickText("没有可用的音频输出", "No audio output is available"));
    m_player = factory->createPlayer();
    AudioPlayer::Listener listener;
    listener.state = [this](bool playing, AudioPlayer::Processing processing) {
        if (processing == AudioPlayer::Processing::Completed) {
            handlePlaybackCompletion();
            return;
        }
        // Loading a source can report "not playing" before sound starts. play() has already
        // published true, so such reports are dropped until the first "playing" arrives.
        if (m_starting && !playing) return;
        if (playing) m_starting = false;
        publish(playing);
    };
    listener.error = [this](const QString& message) {
        logLine(QStringLiteral("AudioService - playback error: ") + message);
        m_starting = false;
        // Set before the completion handler runs, which then ends the queue instead of moving on
        // to the next file.
        m_runFailed = true;
        handlePlaybackCompletion();
    };
    m_player->addListener(std::move(listener));
    return m_player.get();
}

void AudioService::publish(bool playing, bool force) {
    if (!force && m_published == playing) return;
    m_published = playing;
    emit playingStateChanged(playing);
}

bool AudioService::isPlaying() const { return m_player && m_player->playing(); }
double AudioService::volume() const { return m_player ? m_player->volume() : 1.0; }
bool AudioService::looping() const { return m_player && m_player->looping(); }

void AudioService::endRun() { m_run.complete(true); }

// Gives false when the player reported an error or the queue is gone, and true otherwise. A stop()
// therefore counts as true, which keeps play() from trying its second attempt on a file that was
// stopped on purpose.
QCoro::Task<bool> AudioService::runUntilStopped() {
    // A new run: whoever waited on the previous one is released first.
    endRun();
    m_run = Completer<bool>();
    m_runFailed = false;
    // A copy that shares its state with m_run. A later run replaces the member, while this waiter
    // stays tied to its own run. It is set up before play() so that an end reported at once isn't
    // missed.
    const Completer<bool> run = m_run;
    const std::shared_ptr<bool> alive = m_alive;
    player()->play();
    co_await run.future();
    // The queue may be gone by now (a test's own queue); the process-wide one never is.
    if (!*alive) co_return false;
    co_return !m_runFailed;
}

void AudioService::handlePlaybackCompletion() {
    try {
        // A looping source ends only by stop() or a new run.
        if (m_player && m_player->looping()) return;
        if (m_playlist.size() > 1 && !m_runFailed) {
            // The next file of the queue follows without a new start.
            m_playlist.removeFirst();
            m_player->setFileSource(m_playlist.first());
            m_player->play();
            return;
        }
        publish(false, true);
        // Emptied before the run ends, so a resumed waiter finds no queued items.
        m_playlist.clear();
        if (m_player) m_player->stop();
        endRun();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("AudioService - completing playback failed: ") + errorText(e));
        publish(false, true);
        m_playlist.clear();
        // Even when the player throws here, the run has to end, or its waiter would hang.
        endRun();
    }
}

QCoro::Task<void> AudioService::play(QString path) {
    // Returns without an error, since the notice has already told the person.
    if (!AudioDeviceNotice::outputReady()) co_return;
    QString failure;
    try {
        const QFileInfo info(path);
        if (!info.exists()) throw VoiceError(pickText("音频文件不存在", "Audio file not found"));
        if (info.size() == 0) throw VoiceError(pickText("音频文件大小为0", "The audio file is empty"));
        AudioPlayer* p = player();
        m_playlist = QStringList{path};
        p->setLooping(false);
        p->setVolume(1.0);
        m_starting = true;
        publish(true, true);
        p->setFileSource(path);
        const std::shared_ptr<bool> alive = m_alive;
        auto first = runUntilStopped();
        bool played = co_await std::move(first);
        if (!*alive) co_return;
        if (!played) {
            // Second attempt: the file's bytes from memory.
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                // The failed first run emptied the playlist, so the file is entered again.
                m_playlist = QStringList{path};
                m_starting = true;
                p->setBytesSource(file.readAll(), path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive)
                                                      ? QStringLiteral("audio/wav")
                                                      : QStringLiteral("audio/mpeg"));
                auto second = runUntilStopped();
                played = co_await std::move(second);
                if (!*alive) co_return;
            }
        }
        if (!played) {
            m_starting = false;
            publish(false, true);
            throw VoiceError(pickText("无法播放音频文件，所有方法都失败", "The audio file could not be played in any way"));
        }
        QPointer<AudioService> guard(this);
        // The lambda captures nothing: queue and clock are parameters and so live in the
        // coroutine's own frame. After 300 ms it publishes "playing" if the player is at work by
        // then. play() doesn't wait for it.
        auto settle = [](QPointer<AudioService> queue, std::shared_ptr<VoiceClock> clock) -> QCoro::Task<void> {
            auto pause = clock->delay(std::chrono::milliseconds(300));
            co_await std::move(pause);
            if (queue && queue->isPlaying()) {
                queue->m_starting = false;
                queue->publish(true);
            }
        };
        fireAndForget(settle(guard, m_clock));
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!failure.isNull()) {
        logLine(QStringLiteral("AudioService - play failed: ") + failure);
        m_starting = false;
        publish(false, true);
        throw VoiceError(failure);
    }
}

QCoro::Task<void> AudioService::enqueue(QString path) {
    if (!AudioDeviceNotice::outputReady()) co_return;
    try {
        m_playlist.append(path);
        // Only the call that finds the queue empty starts the player. Later calls return at once,
        // and handlePlaybackCompletion reaches their files.
        if (m_playlist.size() != 1) co_return;
        AudioPlayer* p = player();
        p->setLooping(false);
        p->setFileSource(path);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("AudioService - enqueue failed: ") + errorText(e));
        throw;
    }
    auto run = runUntilStopped();
    co_await std::move(run);
}

QCoro::Task<void> AudioService::playAsset() {
    // Without a device the ringtone would wait for an end that never comes; the notice says why.
    if (!AudioDeviceNotice::outputReady()) co_return;
    try {
        m_playlist.clear();
        AudioPlayer* p = player();
        p->setVolume(0.7);
        p->setLooping(true);
        p->setFileSource(kRingtone);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("AudioService - the ringtone cannot play: ") + errorText(e));
        throw;
    }
    auto run = runUntilStopped();
    co_await std::move(run);
}

QCoro::Task<void> AudioService::stop() {
    try {
        // Cleared first so that the listener passes on the player's "not playing" report, since
        // this method publishes nothing itself.
        m_starting = false;
        m_playlist.clear();
        if (m_player) {
            m_player->stop();
            m_player->setLooping(false);
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("AudioService - stop failed: ") + errorText(e));
    }
    endRun();
    co_return;
}

QCoro::Task<void> AudioService::clearQueue() {
    auto stopping = stop();
    co_await std::move(stopping);
}

}  // namespace vorel
