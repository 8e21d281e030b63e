#pragma once

#include "platform/vorel_export.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <memory>
#include <vector>

namespace vorel {

class SileroModel;

// The detector's settings for one listening run.
struct VadSettings {
    int frameSamples = 1536;
    int minSpeechFrames = 3;
    int preSpeechPadFrames = 1;
    int redemptionFrames = 8;
    double positiveSpeechThreshold = 0.8;
    double negativeSpeechThreshold = 0.8;
    bool submitUserSpeechOnPause = true;
    QString model = QStringLiteral("v5");
};

// Voice-activity detection over the microphone's PCM stream (the audio recorder plug-in): frames of
// 16 kHz audio go through the Silero VAD v5 model on a worker thread; speech start, speech end (with
// the utterance's samples) and errors arrive as signals on the event loop. An utterance ends once:
// by the model going quiet, or by stopListening() when speech is under way.
class VOREL_EXPORT SileroVad final : public QObject {
    Q_OBJECT
public:
    // Binds the inference runtime; throws VoiceError when it cannot (the text then names
    // OrtGetApiBase).
    [[nodiscard]] static std::unique_ptr<SileroVad> create();
    ~SileroVad() override;

    // Loads the model from `assetBase` (once) and starts the recorder's stream. Throws VoiceError.
    void startListening(const VadSettings& settings, const QString& assetBase = QStringLiteral("assets/"));
    void stopListening();
    // Frees the model; the detector is unusable afterwards.
    void release();
    [[nodiscard]] bool listening() const { return m_listening; }

    // Audio fed by hand (the stream's callback, a benchmark): 16-bit PCM chunks or float samples.
    void acceptPcm(const QByteArray& int16Chunk);
    void acceptSamples(const std::vector<float>& samples);
    // Waits for the worker to finish what it was given (tests, shutdown).
    void waitForWorker();

signals:
    void speechStart();
    void speechEnd(const std::vector<float>& samples);
    void error(const QString& message);

private:
    SileroVad();
    struct Engine;
    void post(std::function<void(Engine&)> work);

    std::shared_ptr<Engine> m_engine;
    QThreadPool m_worker;
    bool m_listening = false;
};

}  // namespace vorel
