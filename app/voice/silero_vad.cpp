/*
 * Turns 16 kHz samples into utterances. PCM chunks become floats on the caller's thread and are
 * posted to a one-thread pool, where Engine cuts them into frames, scores each and collects speech
 * until enough quiet frames follow. Results return as queued calls on the detector's event loop.
 * Jobs run in the order posted, so Engine needs no lock; startListening() and release() change it
 * from the caller's side, and both call waitForWorker() first.
 */
#include "voice/silero_vad.h"

#include "platform/audio_recorder.h"
#include "platform/log.h"
#include "platform/onnx_runtime_entry.h"
#include "platform/plugin_registry.h"
#include "voice/silero_model.h"
#include "voice/voice_error.h"

#include <QFile>
#include <QPointer>
#include <QtEndian>
#include <deque>
#include <mutex>

namespace vorel {

// Everything the worker thread touches. The event loop only posts work to it.
struct SileroVad::Engine {
    std::unique_ptr<SileroModel> model;
    VadSettings settings;
    std::vector<float> pending;           // samples not yet a whole frame
    std::deque<std::vector<float>> pad;   // the frames before speech
    std::vector<float> utterance;
    bool speaking = false;
    int speechFrames = 0;
    int redemption = 0;
    QPointer<SileroVad> owner;

    // Called on the worker, hence the queued call: the event runs in the owner's thread and is
    // dropped if the owner is gone by then.
    void emitOnLoop(std::function<void(SileroVad&)> event) {
        QPointer<SileroVad> to = owner;
        if (!to) return;
        QMetaObject::invokeMethod(
            to.data(),
            [to, event = std::move(event)] {
                if (to) event(*to);
            },
            Qt::QueuedConnection);
    }

    void resetSpeech() {
        speaking = false;
        speechFrames = 0;
        redemption = 0;
        utterance.clear();
    }

    // An utterance with fewer than minSpeechFrames strong frames is dropped without speechEnd:
    // with the default of 3, two strong frames followed by eight quiet ones report nothing.
    void finishUtterance() {
        if (speechFrames >= settings.minSpeechFrames) {
            std::vector<float> samples = std::move(utterance);
            emitOnLoop([samples = std::move(samples)](SileroVad& vad) { emit vad.speechEnd(samples); });
        }
        resetSpeech();
        pad.clear();
    }

    // With the defaults a 1536-sample frame lasts 96 ms, so the eight quiet frames that end an
    // utterance make 768 ms, and they are part of the samples handed over.
    void frame(std::vector<float> samples) {
        const float p = model->frame(samples.data(), int(samples.size()));
        if (p >= settings.positiveSpeechThreshold) {
            redemption = 0;
            if (!speaking) {
                speaking = true;
                speechFrames = 0;
                for (const auto& before : pad) utterance.insert(utterance.end(), before.begin(), before.end());
                pad.clear();
                emitOnLoop([](SileroVad& vad) { emit vad.speechStart(); });
            }
            ++speechFrames;
        }
        if (speaking) {
            utterance.insert(utterance.end(), samples.begin(), samples.end());
            // A probability between the two thresholds, when they differ, neither counts as quiet
            // nor clears the count, so the quiet frames need not be consecutive.
            if (p < settings.negativeSpeechThreshold && ++redemption >= settings.redemptionFrames) finishUtterance();
            return;
        }
        pad.push_back(std::move(samples));
        while (int(pad.size()) > settings.preSpeechPadFrames) pad.pop_front();
    }

    void feed(const std::vector<float>& samples) {
        if (!model) return;
        pending.insert(pending.end(), samples.begin(), samples.end());
        // A frame is at least one model window long. With 4000 samples pending and a size of 1536,
        // two frames are taken and 928 samples wait for the next call.
        const size_t size = size_t(std::max(settings.frameSamples, SileroModel::kWindow));
        size_t at = 0;
        for (; at + size <= pending.size(); at += size)
            frame(std::vector<float>(pending.begin() + qsizetype(at), pending.begin() + qsizetype(at + size)));
        pending.erase(pending.begin(), pending.begin() + qsizetype(at));
    }
};

std::unique_ptr<SileroVad> SileroVad::create() {
    if (!onnxRuntimeApi(14))
        throw VoiceError(QStringLiteral(
            "The inference runtime is not available: symbol not found: OrtGetApiBase is not exported by this program"));
    return std::unique_ptr<SileroVad>(new SileroVad());
}

SileroVad::SileroVad() : m_engine(std::make_shared<Engine>()) {
    m_engine->owner = this;
    m_worker.setMaxThreadCount(1);
}

SileroVad::~SileroVad() { release(); }

void SileroVad::post(std::function<void(Engine&)> work) {
    const std::shared_ptr<Engine> engine = m_engine;
    if (!engine) return;
    m_worker.start([engine, work = std::move(work)] {
        try {
            work(*engine);
        } catch (const std::exception& e) {
            // The text is copied because the exception is gone when the queued signal runs. Only
            // the utterance is dropped: the model stays loaded and later chunks are still
            // processed.
            const QString message = QString::fromUtf8(e.what());
            engine->resetSpeech();
            engine->emitOnLoop([message](SileroVad& vad) { emit vad.error(message); });
        }
    });
}

void SileroVad::startListening(const VadSettings& settings, const QString& assetBase) {
    if (!m_engine) throw VoiceError(QStringLiteral("The voice activity detector was released"));
    if (settings.model != QLatin1String("v5")) throw VoiceError(QStringLiteral("Only the v5 model is supported"));
    // Jobs left from an earlier run must end before this thread changes the engine's state.
    waitForWorker();
    if (!m_engine->model) {
        QFile file(SileroModel::modelPath(assetBase));
        if (!file.open(QIODevice::ReadOnly))
            throw VoiceError(QStringLiteral("The voice activity model cannot be read: ") + file.fileName());
        m_engine->model = SileroModel::load(file.readAll());
    }
    m_engine->settings = settings;
    m_engine->model->reset();
    m_engine->pending.clear();
    m_engine->pad.clear();
    m_engine->resetSpeech();
    auto* recorder = plugin<AudioRecorder>();
    if (!recorder) throw VoiceError(QStringLiteral("No microphone is available"));
    QPointer<SileroVad> self(this);
    const bool started = recorder->startPcmStream([self](const QByteArray& chunk) {
        if (self) self->acceptPcm(chunk);
    });
    if (!started) throw VoiceError(QStringLiteral("The microphone cannot be opened"));
    m_listening = true;
}

// The closing job is queued behind the samples already posted, so those are scored first and can
// still belong to the last utterance. A partial frame is discarded.
void SileroVad::stopListening() {
    if (!m_listening) return;
    m_listening = false;
    if (auto* recorder = plugin<AudioRecorder>()) recorder->stopPcmStream();
    // Speech under way when listening stops is handed over as it is, once.
    post([](Engine& e) {
        if (e.speaking && e.settings.submitUserSpeechOnPause) e.finishUtterance();
        e.resetSpeech();
        e.pending.clear();
        e.pad.clear();
    });
}

// The owner is cleared only once the worker is idle, because the closing job from stopListening()
// needs it to report the last utterance. A second call finds no engine and changes nothing.
void SileroVad::release() {
    stopListening();
    waitForWorker();
    if (m_engine) m_engine->owner = nullptr;
    m_engine.reset();
}

void SileroVad::acceptPcm(const QByteArray& int16Chunk) {
    // An odd last byte is ignored. Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5.
    std::vector<float> samples(size_t(int16Chunk.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(qFromLittleEndian<qint16>(int16Chunk.constData() + 2 * i)) / 32768.0f;
    acceptSamples(samples);
}

void SileroVad::acceptSamples(const std::vector<float>& samples) {
    post([samples](Engine& e) { e.feed(samples); });
}

void SileroVad::waitForWorker() { m_worker.waitForDone(); }

}  // namespace vorel
