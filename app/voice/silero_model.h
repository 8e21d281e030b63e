#pragma once

#include "platform/vorel_export.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <memory>
#include <vector>

namespace vorel {

namespace ort {
struct Api;
}

// The Silero VAD v5 model run through the inference runtime's API table: speech probability of
// 512-sample windows of 16 kHz audio, each seen with the 64 samples before it and the model's
// state carried from window to window. Not thread-safe: one thread uses an instance at a time.
class VOREL_EXPORT SileroModel final {
public:
    static constexpr int kWindow = 512;
    static constexpr int kContext = 64;
    static constexpr int kSampleRate = 16000;

    // A session over the model's bytes, on one thread. Throws VoiceError: without the runtime's
    // entry point (the text names OrtGetApiBase), for a model of another generation (the legacy
    // model with inputs h and c), or when the runtime refuses the model.
    [[nodiscard]] static std::unique_ptr<SileroModel> load(const QByteArray& modelBytes);
    // The same over a given API table (null: the entry point is missing).
    [[nodiscard]] static std::unique_ptr<SileroModel> load(const QByteArray& modelBytes, const ort::Api* api);
    ~SileroModel();
    SileroModel(const SileroModel&) = delete;
    SileroModel& operator=(const SileroModel&) = delete;

    // The speech probability of one window of kWindow samples.
    [[nodiscard]] float window(const float* samples);
    // The highest window probability of a frame (a multiple of kWindow samples).
    [[nodiscard]] float frame(const float* samples, int count);
    // Forgets the carried state and context (a new recording).
    void reset();

    // Where the model file is: `assetBase` (relative to the program's folder) or the program's data
    // folder.
    [[nodiscard]] static QString modelPath(const QString& assetBase = QStringLiteral("assets/"));

private:
    SileroModel() = default;
    void check(void* status, const char* step) const;

    const ort::Api* m_api = nullptr;
    struct Handles;
    std::unique_ptr<Handles> m_handles;
    std::array<float, 2 * 1 * 128> m_state{};
    std::array<float, kContext + kWindow> m_input{};
};

}  // namespace vorel
