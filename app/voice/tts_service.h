#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <memory>

namespace vorel {

class HttpClient;
class PreferenceValueStore;

// Turns a text into an MP3 file under the documents folder and answers its path; plays nothing.
// After the first failed standard synthesis (or a reply that is not MP3) the instance switches to
// the fallback path for good, without cache lookups. The voice call keeps one instance per call;
// the LivePage bridge makes one per audio call.
class VOREL_EXPORT TtsService final : public std::enable_shared_from_this<TtsService> {
public:
    // `preferences`: where the speech cache's expiry is read before each synthesis (the defaults
    // when null).
    [[nodiscard]] static std::shared_ptr<TtsService> create(PreferenceValueStore* preferences);
    ~TtsService();

    // The MP3 file's path; fails with the text shown to the person.
    [[nodiscard]] QCoro::Task<QString> generateAudio(QString text, Json apiConfig, Json roleConfig,
                                                     bool enableSpeechFilter = true);

    [[nodiscard]] bool inFallbackMode() const { return m_fallback; }

    // Whether the bytes start like an MP3 file (ID3 tag, or a frame sync within the first 1 KiB).
    [[nodiscard]] static bool isValidMp3(const QByteArray& bytes);
    // Status bars, LivePage blocks, bracketed asides and pictographs removed (not trimmed).
    [[nodiscard]] static QString preprocessSpeechContent(const QString& text, bool enable);
    // SHA-1 of the compact JSON of text, model, endpoint and the two parameter strings (untyped,
    // in their own order). The API key takes no part.
    [[nodiscard]] static QString cacheFileName(const QString& text, const Json& apiConfig, const Json& roleConfig);

private:
    explicit TtsService(PreferenceValueStore* preferences);
    [[nodiscard]] QCoro::Task<QString> generateStandard(QString text, Json apiConfig, Json roleConfig, QString key);
    [[nodiscard]] QCoro::Task<QString> generateFallback(QString text, Json apiConfig, Json roleConfig, QString key);

    std::shared_ptr<HttpClient> m_http;
    bool m_fallback = false;
    QPointer<PreferenceValueStore> m_preferences;
};

}  // namespace vorel
