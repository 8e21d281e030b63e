#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "voice/voice_clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace vorel {

class AudioPlayer;
class HttpClient;
class PreferenceValueStore;

// How the read-aloud cache and the voice call's audio folders expire: a file last modified more
// than `days` ago goes, in a pass that each reading or synthesis starts with chance `probability`.
struct SpeechCacheExpiry {
    int days = 7;
    double probability = 0.1;

    // As the preferences hold it (these defaults for what they do not).
    [[nodiscard]] static SpeechCacheExpiry of(const PreferenceValueStore& preferences);
    void saveTo(PreferenceValueStore& preferences) const;
};

// Reads one chat reply aloud: the spoken part of the reply, MP3 audio from the configuration's
// speech endpoint or from the speech cache, played from memory. Publishes whether it plays, with
// short flickers of the player's reports held back by a gate. One instance per chat page; the cache
// settings page uses only the cache operations.
class VOREL_EXPORT SpeechService final : public QObject, public std::enable_shared_from_this<SpeechService> {
    Q_OBJECT
public:
    // `preferences`: where the cache's expiry is read at each pass (the defaults when null).
    [[nodiscard]] static std::shared_ptr<SpeechService> create(PreferenceValueStore* preferences,
                                                               std::shared_ptr<VoiceClock> clock = VoiceClock::system(),
                                                               VoiceRandom random = systemRandom());
    ~SpeechService() override;

    // Completes when the reading's playback has ended; fails with the text shown to the person.
    // A reading that a later stop() or dispose() overtook while it was being synthesised never plays.
    [[nodiscard]] QCoro::Task<void> speak(QString text, Json apiConfig, Json roleConfig, QString filterType);
    // Never fails.
    [[nodiscard]] QCoro::Task<void> stop();
    [[nodiscard]] bool isPlaying(const QString& text) const;
    void dispose();

    // Cache operations: the read-aloud cache folder and the voice call's "audio_cache" and
    // "audio_debug" folders. Blocking file work. Clears the files older than `days`.
    static int clearCacheFiles(int days);
    static int clearAllCacheFiles();
    // Starts an expiry pass on a worker thread when `draw` (uniform in [0, 1)) is below the
    // expiry's probability; does not wait for it.
    static void runExpiryPass(double draw, SpeechCacheExpiry expiry);
    // fileCount, totalSize and totalSizeMB ("1.25") of the three folders; zeros when unreadable.
    [[nodiscard]] static Json getCacheStats();

    // The cache key of a reading: SHA-256 of the sorted compact JSON of text, model, endpoint and the
    // two parameter strings (untyped). The API key takes no part.
    [[nodiscard]] static QString cacheKey(const QString& spoken, const Json& apiConfig, const Json& roleConfig);

signals:
    void playingStateChanged(bool playing);

private:
    SpeechService(PreferenceValueStore* preferences, std::shared_ptr<VoiceClock> clock, VoiceRandom random);
    void makePlayer();
    void dropPlayer();
    void emitStateChange(bool playing);
    void onPlayerState(bool playing, int processing);
    void onPosition(qint64 positionMs);
    [[nodiscard]] bool gateClosed() const;
    void closeGateFor(qint64 ms);
    void randomlyClearCache();
    // Files last modified before this are expired.
    [[nodiscard]] static QDateTime expiryCutoff(int days);

    static std::optional<QByteArray> loadFromCache(const QString& key);
    static void saveToCache(const QString& key, const QByteArray& bytes);

    std::unique_ptr<AudioPlayer> m_player;
    int m_listener = 0;
    std::shared_ptr<HttpClient> m_http;
    bool m_playing = false;
    std::optional<QString> m_currentText;
    std::shared_ptr<VoiceClock> m_clock;
    VoiceRandom m_random;
    QPointer<PreferenceValueStore> m_preferences;
    // The gate is closed until this moment (on the clock); max() keeps it closed.
    qint64 m_gateOpenAt = 0;
    // Bumped by stop() and dispose(): a reading started before the bump does not play.
    quint64 m_generation = 0;
    bool m_disposed = false;
};

}  // namespace vorel
