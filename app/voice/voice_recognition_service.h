#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class QNetworkAccessManager;

namespace vorel {

// Turns one spoken utterance (16 kHz mono samples) into text through the configuration's
// transcription endpoint ("<base>/audio/transcriptions", multipart upload of a WAV file). The voice
// call makes one per call.
class VOREL_EXPORT VoiceRecognitionService final : public QObject {
    Q_OBJECT
public:
    VoiceRecognitionService();
    ~VoiceRecognitionService() override;

    // The recognised text; fails with the text shown to the person.
    [[nodiscard]] QCoro::Task<QString> recognizeSpeech(std::vector<float> samples, Json apiConfig);
    // No more texts are announced.
    void dispose();

    static constexpr int kTimeoutMs = 30000;

signals:
    void textRecognized(const QString& text);

private:
    [[nodiscard]] QCoro::Task<QString> upload(QString wavPath, Json apiConfig);

    std::unique_ptr<QNetworkAccessManager> m_nam;
    bool m_disposed = false;
};

}  // namespace vorel
