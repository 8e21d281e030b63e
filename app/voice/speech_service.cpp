/*
 * Reads text aloud. speak() filters the text, looks for its audio in a disk cache under a hash of
 * everything that shapes the sound, requests and stores it when absent, and hands the bytes to the
 * platform's player. The player's callbacks come back through onPlayerState() and onPosition() to
 * emitStateChange(), where a time gate holds off stray "playing" reports. stop() and dispose()
 * raise a generation number, by which a speak() suspended on the network learns that it was
 * overtaken. The rest ages out, clears and measures the cached files.
 */
#include "voice/speech_service.h"

#include "ai/http_client.h"
#include "core/crypto.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "platform/audio_player.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "prompt/role_talk_filter.h"
#include "storage/path_utils.h"
#include "storage/stores/preference_value_store.h"
#include "voice/audio_device_notice.h"
#include "voice/playback_wait.h"
#include "voice/speech_request.h"
#include "voice/voice_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <limits>

namespace vorel {
namespace {

constexpr auto kClearDaysKey = "speech_cache_clear_days";
constexpr auto kClearProbabilityKey = "speech_cache_clear_probability";
// As the gate's opening time this keeps it closed until another time is set, since the clock stays
// below it.
constexpr qint64 kGateClosed = std::numeric_limits<qint64>::max();

QString synthesisFailed() { return pickText("语音合成失败：", "Speech synthesis failed: "); }

// Every map level rebuilt with its names in ascending UTF-16 order.
Json sortMapKeys(const Json& value) {
    // Arrays are returned as they are, so maps inside an array keep their order.
    if (!value.is_object()) return value;
    std::vector<std::pair<QString, std::string>> names;
    for (auto it = value.begin(); it != value.end(); ++it) names.emplace_back(toQ(it.key()), it.key());
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [q, name] : names) out[name] = sortMapKeys(value.at(name));
    return out;
}

QString cacheFile(const QString& key) { return PathUtils::speechCachePath() + u'/' + key + QStringLiteral(".mp3"); }

// The folders speech leaves files in: the read-aloud cache, and the voice call's synthesis cache
// with its debug copies. One expiry and one clear serve all three, so none grows without bound.
// None while the folders are not known yet.
QStringList speechFolders() {
    try {
        const QString documents = PathUtils::documentsPath();
        return {PathUtils::cachePath() + QStringLiteral("/speech_cache"), documents + QStringLiteral("/audio_cache"),
                documents + QStringLiteral("/audio_debug")};
    } catch (const std::exception& e) {
        logLine(QStringLiteral("SpeechService - the speech folders are unknown: ") + errorText(e));
        return {};
    }
}

// Lists the folder's own files only, without subfolders or symbolic links; a missing folder gives
// an empty list.
QFileInfoList speechFiles(const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists()) return {};
    return dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
}

// Deletes the files of `folders` that `expired` picks; the count, 0 on any failure.
int clearWhere(const QStringList& folders, const std::function<bool(const QFileInfo&)>& expired) {
    // A file that cannot be removed is skipped and not counted. An exception gives 0 even if some
    // files are already gone.
    try {
        int count = 0;
        for (const QString& folder : folders)
            for (const QFileInfo& info : speechFiles(folder)) {
                if (!expired(info)) continue;
                if (QFile::remove(info.absoluteFilePath())) ++count;
            }
        return count;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("SpeechService - clearing the speech cache failed: ") + errorText(e));
        return 0;
    }
}

}  // namespace

// A preference that is not stored leaves the struct's own default in place.
SpeechCacheExpiry SpeechCacheExpiry::of(const PreferenceValueStore& preferences) {
    SpeechCacheExpiry expiry;
    if (const auto days = preferences.getInt(QLatin1String(kClearDaysKey))) expiry.days = int(*days);
    if (const auto p = preferences.getDouble(QLatin1String(kClearProbabilityKey))) expiry.probability = *p;
    return expiry;
}

void SpeechCacheExpiry::saveTo(PreferenceValueStore& preferences) const {
    preferences.setInt(QLatin1String(kClearDaysKey), days);
    preferences.setDouble(QLatin1String(kClearProbabilityKey), probability);
}

// The service must be owned by a shared_ptr, because speak() calls shared_from_this().
std::shared_ptr<SpeechService> SpeechService::create(PreferenceValueStore* preferences,
                                                     std::shared_ptr<VoiceClock> clock, VoiceRandom random) {
    return std::shared_ptr<SpeechService>(new SpeechService(preferences, std::move(clock), std::move(random)));
}

SpeechService::SpeechService(PreferenceValueStore* preferences, std::shared_ptr<VoiceClock> clock, VoiceRandom random)
    : m_http(HttpClient::create()), m_clock(std::move(clock)), m_random(std::move(random)), m_preferences(preferences) {
    // The player is made by the first reading: making one starts the platform's audio, which a
    // page that is only opened never needs.
}

SpeechService::~SpeechService() { dispose(); }

// Replaces the player with a fresh one and hooks up its callbacks. Without a factory m_player
// stays null, which speak() turns into an error. The callbacks hold a bare this, so dropPlayer()
// has to remove the listener before the service goes away.
void SpeechService::makePlayer() {
    dropPlayer();
    auto* factory = plugin<AudioPlayerFactory>();
    if (!factory) {
        logLine(QStringLiteral("SpeechService - no audio player is available"));
        return;
    }
    m_player = factory->createPlayer();
    AudioPlayer::Listener listener;
    listener.state = [this](bool playing, AudioPlayer::Processing processing) { onPlayerState(playing, int(processing)); };
    listener.error = [this](const QString& message) {
        logLine(QStringLiteral("SpeechService - playback error: ") + message);
        m_currentText.reset();
        emitStateChange(false);
    };
    listener.position = [this](qint64 ms) { onPosition(ms); };
    m_listener = m_player->addListener(std::move(listener));
}

void SpeechService::dropPlayer() {
    if (!m_player) return;
    m_player->removeListener(m_listener);
    // Freed on the next turn of the event loop: the player may be reporting right now.
    QTimer::singleShot(0, [old = m_player.release()] { delete old; });
}

// An idle or ready player that is not playing counts as ended, so a pause also clears the current
// text. Any other processing value without playing changes nothing.
void SpeechService::onPlayerState(bool playing, int processingValue) {
    const auto processing = AudioPlayer::Processing(processingValue);
    if (processing == AudioPlayer::Processing::Completed ||
        ((processing == AudioPlayer::Processing::Idle || processing == AudioPlayer::Processing::Ready) && !playing)) {
        m_currentText.reset();
        emitStateChange(false);
    } else if (playing && !m_playing) {
        emitStateChange(true);
    }
}

// The last 100 ms count as the end: with a duration of 3000 ms, position 2900 ends the reading and
// 2899 does not. A duration of 0 or less is taken as unknown and ignored.
void SpeechService::onPosition(qint64 positionMs) {
    if (!m_playing || !m_player || positionMs <= 0) return;
    const qint64 duration = m_player->durationMs();
    if (duration <= 0 || positionMs < duration - 100) return;
    // Near the end: report the end now, even while the gate is closed.
    m_currentText.reset();
    const bool wasClosed = gateClosed();
    m_gateOpenAt = 0;
    emitStateChange(false);
    // Replaces the 300 ms that emitStateChange() has just set. Some closed time is still needed,
    // as the player may go on reporting "playing" for the final 100 ms, which would look like a
    // new start.
    if (wasClosed) closeGateFor(200);
}

bool SpeechService::gateClosed() const { return m_clock->nowMs() < m_gateOpenAt; }

void SpeechService::closeGateFor(qint64 ms) { m_gateOpenAt = m_clock->nowMs() + ms; }

// The gate holds back starts only; an end passes at any time. A refused start is dropped, not kept
// for later. After an end at clock time 1000 the gate opens at 1300: a start at 1299 is lost, one
// at 1300 goes through. m_playing changes before the signal, so a slot that asks isPlaying() sees
// the new state.
void SpeechService::emitStateChange(bool playing) {
    if (playing && gateClosed()) return;
    if (playing == m_playing) return;
    m_playing = playing;
    emit playingStateChanged(playing);
    closeGateFor(playing ? 500 : 300);
}

// Compares with the text as given to speak(), not with the filtered text that is spoken.
bool SpeechService::isPlaying(const QString& text) const { return m_playing && m_currentText && *m_currentText == text; }

// The arguments are taken by value because the coroutine outlives the call, and self keeps the
// service alive while it is suspended. Request and playback failures are collected in the try
// block and thrown once at the end.
QCoro::Task<void> SpeechService::speak(QString text, Json apiConfig, Json roleConfig, QString filterType) {
    const std::shared_ptr<SpeechService> self = shared_from_this();
    if (m_disposed) co_return;
    if (m_playing) {
        auto stopping = stop();
        co_await std::move(stopping);
        auto pause = m_clock->delay(std::chrono::milliseconds(100));
        co_await std::move(pause);
    }
    // Taken after the stop() above, which raises the number itself; taken earlier, this reading
    // would cancel itself.
    const quint64 generation = m_generation;

    const QString spoken = RoleTalkFilter::filterByType(text, filterType);
    if (spoken.trimmed().isEmpty()) co_return;
    // Nothing to read aloud on: said once, and no speech is bought for nobody to hear.
    if (!AudioDeviceNotice::outputReady()) co_return;

    // The expiry pass never delays the reading.
    QTimer::singleShot(0, this, [this] { randomlyClearCache(); });

    // Thrown outside the try block, so the caller gets this text without the synthesis failure
    // prefix.
    if (!jsonMember(apiConfig, "speechModel"))
        throw VoiceError(pickText("语音模型配置不完整", "The speech model is not fully configured"));
    if (!roleConfig.is_object() || roleConfig.empty()) roleConfig = Json{{"language_params", ""}};

    QString failure;
    try {
        const QString key = cacheKey(spoken, apiConfig, roleConfig);
        std::optional<QByteArray> bytes = loadFromCache(key);
        if (!bytes) {
            const HttpRequest request = SpeechRequest::build(apiConfig, roleConfig, spoken, false);
            auto sending = m_http->send(request);
            const HttpResponse response = co_await std::move(sending);
            if (response.transportFailed())
                throw VoiceError(response.failure.isEmpty() ? QStringLiteral("no answer") : response.failure);
            if (response.status != 200)
                throw VoiceError(synthesisFailed() + SpeechRequest::statusFailureText(response.status, response.body));
            bytes = response.body;
            // Stored before the check below, so a reading that was overtaken after its answer
            // arrived still leaves its audio for next time. A failed write is only logged and the
            // reading goes on.
            saveToCache(key, *bytes);
        }
        // A stop or the page closing overtook this reading while it was being prepared.
        if (generation != m_generation || m_disposed) co_return;
        if (!m_player) makePlayer();
        if (!m_player) throw VoiceError(pickText("没有可用的音频输出", "No audio output is available"));
        m_player->setBytesSource(*bytes, QStringLiteral("audio/mpeg"));
        m_player->setVolume(1.0);
        // Set before playback starts, so that isPlaying() already knows the text when the
        // "playing" signal goes out.
        m_currentText = text;
        auto playing = playUntilStopped(m_player.get());
        co_await std::move(playing);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!failure.isNull()) throw VoiceError(synthesisFailed() + failure);
}

// Raising the generation makes a speak() still preparing its audio give up before it plays. There
// is no co_await in here, so all the work is done when the call returns.
QCoro::Task<void> SpeechService::stop() {
    ++m_generation;
    m_gateOpenAt = kGateClosed;
    try {
        // A service that has read something goes on with a fresh player; one that never did makes
        // none (a page closing that was never read aloud starts no audio).
        if (m_player) {
            m_player->setVolume(0.0);
            m_player->stop();
            m_player->clearSource();
            makePlayer();
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("SpeechService - stopping failed: ") + errorText(e));
    }
    m_playing = false;
    m_currentText.reset();
    // Emitted directly and not through emitStateChange(), so listeners hear "not playing" even
    // when nothing was being read. Starts are then refused for 800 ms.
    emit playingStateChanged(false);
    closeGateFor(800);
    co_return;
}

// Final, unlike stop(): no new player is made, no signal is emitted, and later speak() calls
// return at once. A second call does nothing, so the destructor can call it again.
void SpeechService::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    ++m_generation;
    if (m_player) m_player->stop();
    dropPlayer();
    m_http->abortAll();
}

// Hashes the filtered text, so two texts that filter to the same words share one file. The
// parameters enter parsed and sorted: "voice=a&speed=1" and "speed=1&voice=a" give the same key.
// They stay untyped, so "1" and "1.0" differ. The API key is left out, so changing it keeps the
// cache usable. Malformed parameters throw VoiceError.
QString SpeechService::cacheKey(const QString& spoken, const Json& apiConfig, const Json& roleConfig) {
    Json record = Json::object();
    record["text"] = toStd(spoken);
    record["model"] = apiConfig.is_object() && apiConfig.contains("speechModel") ? apiConfig["speechModel"] : Json();
    record["apiUrl"] = toStd(SpeechRequest::baseUrl(apiConfig));
    record["languageParams"] = SpeechRequest::parseNestedQueryString(jsonText(roleConfig, "language_params"));
    record["speechModelParams"] = SpeechRequest::parseNestedQueryString(jsonText(apiConfig, "speechModelParams"));
    const std::string json = sortMapKeys(record).dump();
    return QString::fromLatin1(crypto::sha256(QByteArrayView(json.data(), qsizetype(json.size()))).toHex());
}

// Every failure counts as a miss, and speak() then requests the audio again.
std::optional<QByteArray> SpeechService::loadFromCache(const QString& key) {
    try {
        QFile file(cacheFile(key));
        if (!file.exists()) return std::nullopt;
        if (!file.open(QIODevice::ReadOnly)) {
            logLine(QStringLiteral("SpeechService - cannot read the cached reading ") + key);
            return std::nullopt;
        }
        return file.readAll();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("SpeechService - reading the cache failed: ") + errorText(e));
        return std::nullopt;
    }
}

void SpeechService::saveToCache(const QString& key, const QByteArray& bytes) {
    try {
        // QSaveFile writes to a temporary file and puts it in place on commit(), so a write that
        // breaks off leaves no half file for loadFromCache() to play.
        QSaveFile file(cacheFile(key));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            logLine(QStringLiteral("SpeechService - cannot write the cached reading ") + key);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("SpeechService - writing the cache failed: ") + errorText(e));
    }
}

void SpeechService::randomlyClearCache() {
    // Without a random source the draw is 1.0, which skips the pass for any probability up to 1.
    // Without preferences the default expiry applies.
    runExpiryPass(m_random ? m_random() : 1.0,
                  m_preferences ? SpeechCacheExpiry::of(*m_preferences) : SpeechCacheExpiry{});
}

void SpeechService::runExpiryPass(double draw, SpeechCacheExpiry expiry) {
    try {
        // With a probability of 0.1, a draw of 0.05 runs the pass and a draw of 0.1 does not.
        if (draw >= expiry.probability) return;
        // The folders can hold thousands of files: the pass lists and deletes them off the UI
        // thread, with what it needs read here.
        const QDateTime cutoff = expiryCutoff(expiry.days);
        // Cutoff and folders are copied into the job, so it uses no member and may outlast the
        // service. Nothing waits for its result.
        const QStringList folders = speechFolders();
        (void)QtConcurrent::run([cutoff, folders] {
            clearWhere(folders, [cutoff](const QFileInfo& info) { return info.lastModified() < cutoff; });
        });
    } catch (const std::exception& e) {
        logLine(QStringLiteral("SpeechService - the expiry pass failed: ") + errorText(e));
    }
}

QDateTime SpeechService::expiryCutoff(int days) {
    // A day is a flat 86400 seconds, so 7 days go back 604800. The cast comes before the
    // multiplication because an int would overflow beyond 24855 days.
    return QDateTime::currentDateTime().addSecs(-qint64(days) * 24 * 3600);
}

// Deletes on the calling thread, unlike runExpiryPass(). Age counts from the last write:
// loadFromCache() only reads, so playing a cached file does not renew it.
int SpeechService::clearCacheFiles(int days) {
    const QDateTime cutoff = expiryCutoff(days);
    return clearWhere(speechFolders(), [cutoff](const QFileInfo& info) { return info.lastModified() < cutoff; });
}

int SpeechService::clearAllCacheFiles() {
    return clearWhere(speechFolders(), [](const QFileInfo&) { return true; });
}

Json SpeechService::getCacheStats() {
    qint64 count = 0;
    qint64 total = 0;
    try {
        for (const QString& folder : speechFolders())
            for (const QFileInfo& info : speechFiles(folder)) {
                ++count;
                total += info.size();
            }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("SpeechService - reading the speech cache failed: ") + errorText(e));
        // A failure reports zeros, not the part counted so far.
        count = total = 0;
    }
    Json stats = Json::object();
    stats["fileCount"] = count;
    stats["totalSize"] = total;
    // A text with two decimals, in units of 1024 * 1024 bytes: 1572864 bytes give "1.50".
    stats["totalSizeMB"] = toStd(QString::number(double(total) / 1048576.0, 'f', 2));
    return stats;
}

}  // namespace vorel
