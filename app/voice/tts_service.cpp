/*
 * Turns a text into an MP3 file in the audio_cache folder and answers its path. generateAudio()
 * filters the text, derives a file key from the result and the configuration, and answers a usable
 * cached file if there is one; otherwise it asks the speech endpoint. The standard and the
 * fallback method send the same request but differ in file name and error texts. m_fallback is the
 * state they share: once set it stays set, and generateAudio() then skips both the cache lookup
 * and the standard method.
 */
#include "voice/tts_service.h"

#include "ai/http_client.h"
#include "core/crypto.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "livepage/live_page_extractor.h"
#include "platform/log.h"
#include "prompt/status_bar_extractor.h"
#include "storage/path_utils.h"
#include "storage/stores/preference_value_store.h"
#include "voice/speech_request.h"
#include "voice/speech_service.h"
#include "voice/voice_clock.h"
#include "voice/voice_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace vorel {
namespace {

// mkpath() also succeeds for a folder that already exists, so each use can ask for its folder
// without checking first.
QString folder(const char* name) {
    const QString path = PathUtils::documentsPath() + u'/' + QLatin1String(name);
    QDir().mkpath(path);
    return path;
}

// Writes the reply body under audio_cache; failures are the caller's.
QString saveAudioToCache(const QString& name, const QByteArray& bytes) {
    const QString path = folder("audio_cache") + u'/' + name + QStringLiteral(".mp3");
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a short write
    // leaves no half-written MP3 under the name that the cache lookup checks.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw VoiceError(QStringLiteral("cannot write ") + QFileInfo(path).fileName());
    return path;
}

// A copy of every reply body for diagnosis; "" when it cannot be written.
QString saveRawAudioForDebug(const QByteArray& bytes) {
    // A lost debug copy is logged and swallowed here, so it cannot fail the synthesis it belongs
    // to.
    try {
        const QString path = folder("audio_debug") + QStringLiteral("/raw_audio_") +
                             QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".mp3");
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            logLine(QStringLiteral("TtsService - cannot write the debug copy"));
            return {};
        }
        return path;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("TtsService - cannot write the debug copy: ") + errorText(e));
        return {};
    }
}

QString notMp3() { return QStringLiteral("API返回的音频数据不是有效的MP3格式"); }

// A file that is already gone counts as removed; only a file that exists and resists deletion is
// logged.
void removeLogged(const QString& path) {
    if (QFile::exists(path) && !QFile::remove(path))
        logLine(QStringLiteral("TtsService - cannot delete the cached file ") + QFileInfo(path).fileName());
}

}  // namespace

std::shared_ptr<TtsService> TtsService::create(PreferenceValueStore* preferences) {
    // The constructor is private, which rules out std::make_shared. The shared_ptr owner is
    // required, because the coroutines call shared_from_this().
    return std::shared_ptr<TtsService>(new TtsService(preferences));
}

TtsService::TtsService(PreferenceValueStore* preferences) : m_http(HttpClient::create()), m_preferences(preferences) {}

TtsService::~TtsService() = default;

bool TtsService::isValidMp3(const QByteArray& bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 4) return false;
    if (b[0] == 0x49 && b[1] == 0x44 && b[2] == 0x33) return true;
    // A frame sync is eleven set bits: 0xFF, then a byte whose top three bits are set. 0xFB & 0xE0
    // gives 0xE0 and passes; 0x7B & 0xE0 gives 0x60 and does not.
    if (b[0] == 0xFF && (b[1] & 0xE0) == 0xE0) return true;
    // The offsets stop four short of the size, so b[i + 1] stays inside the buffer: 10 bytes give
    // offsets 0 to 5, and 4 bytes give none.
    const qsizetype end = std::min<qsizetype>(1024, n - 4);
    for (qsizetype i = 0; i < end; ++i)
        if (b[i] == 0xFF && (b[i + 1] & 0xE0) == 0xE0) return true;
    return false;
}

QString TtsService::preprocessSpeechContent(const QString& text, bool enable) {
    if (!enable) return text;
    // Tags go before the bracket pattern below, which also matches <...> and would strip the
    // markers of an angle-bracket tag while leaving its content to be read.
    QString out = LivePageExtractor::removeLivePageTags(StatusBarExtractor::removeStatusBarTags(text));
    // The lazy match ends at the first closing bracket, so "(a) b (c)" keeps " b ". Surrounding
    // spaces stay, and a dot does not match a line break, so an aside must close on its own line.
    static const QRegularExpression brackets(QStringLiteral("\\(.*?\\)|（.*?）|\\[.*?\\]|【.*?】|<.*?>|\\{.*?\\}|｛.*?｝"));
    out.remove(brackets);
    // Characters above U+FFFF take two QChars, so the ranges below can be tested only on whole
    // code points. U+1F600, for example, falls in 0x1F300 to 0x1F9FF and is dropped.
    const QList<uint> points = out.toUcs4();
    QString kept;
    kept.reserve(out.size());
    for (uint c : points) {
        const bool pictograph = (c >= 0x1F000 && c <= 0x1F02F) || (c >= 0x1F0A0 && c <= 0x1F0FF) ||
                                (c >= 0x1F100 && c <= 0x1F2FF) || (c >= 0x1F300 && c <= 0x1F9FF) ||
                                (c >= 0x1FA00 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
                                (c >= 0x2B00 && c <= 0x2BFF);
        if (!pictograph) kept.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1));
    }
    return kept;
}

QString TtsService::cacheFileName(const QString& text, const Json& apiConfig, const Json& roleConfig) {
    Json record = Json::object();
    record["text"] = toStd(text);
    // A missing model is recorded as null, so the record has the same five members for every
    // configuration.
    record["model"] = apiConfig.is_object() && apiConfig.contains("speechModel") ? apiConfig["speechModel"] : Json();
    // The endpoint is part of the key: another service speaks with another voice.
    record["apiUrl"] = toStd(SpeechRequest::baseUrl(apiConfig));
    record["languageParams"] = SpeechRequest::parseNestedQueryString(jsonText(roleConfig, "language_params"));
    record["speechModelParams"] = SpeechRequest::parseNestedQueryString(jsonText(apiConfig, "speechModelParams"));
    const std::string json = record.dump();
    // The hex digest is 40 characters from 0-9 and a-f, which makes it usable as a file name
    // whatever the text holds.
    return QString::fromLatin1(crypto::sha1(QByteArrayView(json.data(), qsizetype(json.size()))).toHex());
}

QCoro::Task<QString> TtsService::generateAudio(QString text, Json apiConfig, Json roleConfig, bool enableSpeechFilter) {
    // Keeps the object alive across the waits, even if the caller drops its own pointer meanwhile.
    const std::shared_ptr<TtsService> self = shared_from_this();
    if (text.trimmed().isEmpty()) throw VoiceError(QStringLiteral("文本为空，无法生成语音"));
    const QString processed = preprocessSpeechContent(text, enableSpeechFilter);
    // Tested again because the filter can use up the whole text: "(smiles)" becomes empty.
    if (processed.trimmed().isEmpty()) throw VoiceError(QStringLiteral("预处理后文本为空，无法生成语音"));
    // The key comes from the filtered text, so two replies that differ only in removed parts share
    // one file.
    const QString key = cacheFileName(processed, apiConfig, roleConfig);

    if (!m_fallback) {
        const QString cached = folder("audio_cache") + u'/' + key + QStringLiteral(".mp3");
        if (QFile::exists(cached)) {
            try {
                QFile file(cached);
                if (file.size() == 0) {
                    removeLogged(cached);
                } else {
                    if (!file.open(QIODevice::ReadOnly)) throw VoiceError(QStringLiteral("cannot read the cached file"));
                    const QByteArray bytes = file.readAll();
                    file.close();
                    // An empty or non-MP3 file is deleted and control falls through to a new
                    // synthesis, which writes the same name again.
                    if (isValidMp3(bytes)) co_return cached;
                    removeLogged(cached);
                }
            } catch (const std::exception& e) {
                logLine(QStringLiteral("TtsService - the cached file is unusable: ") + errorText(e));
                removeLogged(cached);
            }
        }
    }

    // Checked after the lookup, so a cached file is answered even when these settings are absent.
    if (!jsonMember(apiConfig, "speechModel") || !jsonMember(roleConfig, "language_params"))
        throw VoiceError(pickText("语音模型配置不完整", "The speech model is not fully configured"));
    // Each synthesis gives the read-aloud cache's expiry its chance over these folders too, before
    // this sentence's file exists.
    SpeechService::runExpiryPass(systemRandom()(),
                                 m_preferences ? SpeechCacheExpiry::of(*m_preferences) : SpeechCacheExpiry{});

    // C++ does not allow co_await inside a catch handler, so the error text is carried out and the
    // second try runs after the block.
    QString failure;
    try {
        if (m_fallback) {
            auto fallback = generateFallback(processed, apiConfig, roleConfig, key);
            co_return co_await std::move(fallback);
        }
        auto standard = generateStandard(processed, apiConfig, roleConfig, key);
        co_return co_await std::move(standard);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // True here if the fallback itself just failed, or if generateStandard() set the flag on a
    // reply that was not MP3. Either way this call ends without another request; later calls start
    // with the fallback.
    if (m_fallback) throw VoiceError(pickText("语音合成失败：", "Speech synthesis failed: ") + failure);
    logLine(QStringLiteral("TtsService - standard synthesis failed, trying the fallback: ") + failure);
    m_fallback = true;
    try {
        auto fallback = generateFallback(processed, apiConfig, roleConfig, key);
        co_return co_await std::move(fallback);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("TtsService - fallback synthesis failed: ") + errorText(e));
    }
    throw VoiceError(pickText("语音合成失败，标准方法和备用方法均失败", "Speech synthesis failed both ways"));
}

QCoro::Task<QString> TtsService::generateStandard(QString text, Json apiConfig, Json roleConfig, QString key) {
    const std::shared_ptr<TtsService> self = shared_from_this();
    auto sending = m_http->send(SpeechRequest::build(apiConfig, roleConfig, text, true));
    const HttpResponse response = co_await std::move(sending);
    if (!response.ok()) throw VoiceError(HttpClient::describeFailure(response));
    if (response.status != 200)
        throw VoiceError(pickText("语音合成失败：", "Speech synthesis failed: ") + QString::number(response.status));
    if (response.body.isEmpty()) throw VoiceError(pickText("API返回的音频数据为空", "The API returned no audio"));
    // Saved before the MP3 test, so a reply that is refused below can still be examined.
    saveRawAudioForDebug(response.body);
    if (!isValidMp3(response.body)) {
        m_fallback = true;
        throw VoiceError(notMp3());
    }
    co_return saveAudioToCache(key, response.body);
}

QCoro::Task<QString> TtsService::generateFallback(QString text, Json apiConfig, Json roleConfig, QString key) {
    const std::shared_ptr<TtsService> self = shared_from_this();
    auto sending = m_http->send(SpeechRequest::build(apiConfig, roleConfig, text, true));
    const HttpResponse response = co_await std::move(sending);
    if (!response.ok()) throw VoiceError(HttpClient::describeFailure(response));
    if (response.status != 200)
        throw VoiceError(pickText("备用语音合成失败: ", "The second try at speech synthesis failed: ") +
                         QString::number(response.status));
    if (response.body.isEmpty())
        throw VoiceError(pickText("备用API返回的音频数据为空", "The API returned no audio on the second try either"));
    saveRawAudioForDebug(response.body);
    // A body that is not audio is refused here too: it would only fail later in the player.
    if (!isValidMp3(response.body)) throw VoiceError(notMp3());
    // The prefix keeps these files apart from the standard ones. The lookup asks for the bare key
    // and so does not find them; the same text synthesised again replaces its file.
    co_return saveAudioToCache(QStringLiteral("fallback_") + key, response.body);
}

}  // namespace vorel
