/*
 * Runs the Silero VAD v5 network through the ONNX Runtime C API and gives a speech probability for
 * audio. load() builds the session and refuses a model with the wrong inputs, so later calls can
 * rely on the tensor names. frame() cuts its samples into windows and keeps the highest score.
 * Each window depends on the one before it through the recurrent state and a short stretch of
 * earlier samples, so windows must be fed in order, with reset() between unrelated recordings.
 */
#include "voice/silero_model.h"

#include "platform/onnx_runtime_api.h"
#include "platform/onnx_runtime_entry.h"
#include "storage/path_utils.h"
#include "voice/voice_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace vorel {

// Owns the runtime objects. Each pointer stays null until its creation succeeds, so a load that
// fails halfway releases just what exists. The session goes before the options and the environment
// it was made from.
struct SileroModel::Handles {
    const ort::Api* api = nullptr;
    ort::Env* env = nullptr;
    ort::SessionOptions* options = nullptr;
    ort::Session* session = nullptr;
    ort::MemoryInfo* memory = nullptr;
    ~Handles() {
        if (!api) return;
        if (memory) api->ReleaseMemoryInfo(memory);
        if (session) api->ReleaseSession(session);
        if (options) api->ReleaseSessionOptions(options);
        if (env) api->ReleaseEnv(env);
    }
};

// Turns a runtime status into an exception; null means success. The message is copied into a
// QString before the status is released, because the text belongs to the status.
void SileroModel::check(void* status, const char* step) const {
    if (!status) return;
    auto* s = static_cast<ort::Status*>(status);
    const QString message = QString::fromUtf8(m_api->GetErrorMessage(s));
    m_api->ReleaseStatus(s);
    throw VoiceError(QStringLiteral("Voice activity model: %1 failed: %2").arg(QLatin1String(step), message));
}

std::unique_ptr<SileroModel> SileroModel::load(const QByteArray& modelBytes) {
    return load(modelBytes, static_cast<const ort::Api*>(onnxRuntimeApi(14)));
}

std::unique_ptr<SileroModel> SileroModel::load(const QByteArray& modelBytes, const ort::Api* api) {
    if (!api)
        throw VoiceError(QStringLiteral(
            "The inference runtime is not available: symbol not found: OrtGetApiBase is not exported by this program"));
    if (modelBytes.isEmpty()) throw VoiceError(QStringLiteral("The voice activity model file is missing or empty"));
    // Owned from the start, so a throw from any check below frees the model and its handles.
    std::unique_ptr<SileroModel> model(new SileroModel());
    model->m_api = api;
    model->m_handles = std::make_unique<Handles>();
    Handles& h = *model->m_handles;
    h.api = api;
    model->check(api->CreateEnv(ort::kLogError, "vorel-vad", &h.env), "CreateEnv");
    model->check(api->CreateSessionOptions(&h.options), "CreateSessionOptions");
    // One thread within and one across operators, so the runtime doesn't spread a small window
    // over a thread pool.
    model->check(api->SetIntraOpNumThreads(h.options, 1), "SetIntraOpNumThreads");
    model->check(api->SetInterOpNumThreads(h.options, 1), "SetInterOpNumThreads");
    model->check(api->SetSessionGraphOptimizationLevel(h.options, ort::kEnableAll), "SetSessionGraphOptimizationLevel");
    model->check(api->CreateSessionFromArray(h.env, modelBytes.constData(), size_t(modelBytes.size()), h.options,
                                             &h.session),
                 "CreateSessionFromArray");
    model->check(api->CreateCpuMemoryInfo(ort::kArenaAllocator, ort::kMemTypeDefault, &h.memory),
                 "CreateCpuMemoryInfo");

    // The inputs tell the model's generation apart: v5 has input, state and sr.
    size_t count = 0;
    model->check(api->SessionGetInputCount(h.session, &count), "SessionGetInputCount");
    ort::Allocator* allocator = nullptr;
    model->check(api->GetAllocatorWithDefaultOptions(&allocator), "GetAllocatorWithDefaultOptions");
    QStringList names;
    for (size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        model->check(api->SessionGetInputName(h.session, i, allocator, &name), "SessionGetInputName");
        names << QString::fromUtf8(name);
        // The runtime allocated the name, so it goes back through the same allocator once copied.
        // The default allocator itself belongs to the runtime and is not released.
        api->AllocatorFree(allocator, name);
    }
    // Tested first so that the older model gets a message of its own, not the general one about
    // unexpected inputs.
    if (names.contains(QLatin1String("h")) || names.contains(QLatin1String("c")))
        throw VoiceError(QStringLiteral("The voice activity model is the legacy Silero model (inputs %1); the "
                                        "Silero VAD v5 model (inputs input, state, sr) is needed")
                             .arg(names.join(QStringLiteral(", "))));
    if (!names.contains(QLatin1String("input")) || !names.contains(QLatin1String("state")) ||
        !names.contains(QLatin1String("sr")))
        throw VoiceError(QStringLiteral("The voice activity model has unexpected inputs (%1); the Silero VAD v5 "
                                        "model (inputs input, state, sr) is needed")
                             .arg(names.join(QStringLiteral(", "))));
    return model;
}

// Defined here, where Handles is a complete type and can be deleted.
SileroModel::~SileroModel() = default;

// Clears the recurrent state and the context, so the next window is judged as the start of a new
// recording.
void SileroModel::reset() {
    m_state.fill(0.0f);
    m_input.fill(0.0f);
}

// Scores exactly kWindow samples, which the caller must provide.
float SileroModel::window(const float* samples) {
    const ort::Api* api = m_api;
    Handles& h = *m_handles;
    // The new samples go behind the first kContext places, which still hold the end of the
    // previous window.
    std::copy(samples, samples + kWindow, m_input.begin() + kContext);

    const int64_t inputShape[] = {1, kContext + kWindow};
    // 2 x 1 x 128 makes 256 floats, which m_state has to provide.
    const int64_t stateShape[] = {2, 1, 128};
    const int64_t rateShape[] = {1};
    int64_t rate = kSampleRate;
    ort::Value* input = nullptr;
    ort::Value* state = nullptr;
    ort::Value* sr = nullptr;
    ort::Value* outputs[2] = {nullptr, nullptr};
    // Frees whichever values exist, on success and on failure alike.
    const auto release = [&] {
        for (ort::Value* v : {input, state, sr, outputs[0], outputs[1]})
            if (v) api->ReleaseValue(v);
    };
    try {
        // The tensors wrap these buffers without copying, so the buffers must stay in place and
        // unchanged until Run returns.
        check(api->CreateTensorWithDataAsOrtValue(h.memory, m_input.data(), m_input.size() * sizeof(float), inputShape,
                                                  2, ort::kFloat, &input),
              "input tensor");
        check(api->CreateTensorWithDataAsOrtValue(h.memory, m_state.data(), m_state.size() * sizeof(float),
                                                  stateShape, 3, ort::kFloat, &state),
              "state tensor");
        check(api->CreateTensorWithDataAsOrtValue(h.memory, &rate, sizeof(rate), rateShape, 1, ort::kInt64, &sr),
              "rate tensor");
        const char* inputNames[] = {"input", "state", "sr"};
        const char* outputNames[] = {"output", "stateN"};
        const ort::Value* inputs[] = {input, state, sr};
        check(api->Run(h.session, nullptr, inputNames, inputs, 3, outputNames, 2, outputs), "Run");
        void* probability = nullptr;
        void* nextState = nullptr;
        check(api->GetTensorMutableData(outputs[0], &probability), "output");
        check(api->GetTensorMutableData(outputs[1], &nextState), "stateN");
        const float p = *static_cast<const float*>(probability);
        // Copied before release(), since nextState points into outputs[1]. A failure earlier on
        // leaves the previous state as it was.
        std::copy_n(static_cast<const float*>(nextState), m_state.size(), m_state.begin());
        release();
        // The window's end is the next window's context.
        std::copy(m_input.end() - kContext, m_input.end(), m_input.begin());
        return p;
    } catch (...) {
        release();
        throw;
    }
}

float SileroModel::frame(const float* samples, int count) {
    float best = 0.0f;
    // Only whole windows count: with 2 * kWindow + 10 samples, two are scored and the last 10 are
    // ignored. Fewer than kWindow samples give 0.
    for (int at = 0; at + kWindow <= count; at += kWindow) best = std::max(best, window(samples + at));
    return best;
}

QString SileroModel::modelPath(const QString& assetBase) {
    const QString name = QStringLiteral("silero_vad_v5.onnx");
    // The base and the name are joined as they are, so assetBase has to bring its own trailing
    // slash. A model beside the program wins; otherwise the data path is returned without checking
    // that the file exists.
    const QString asset = QDir(QCoreApplication::applicationDirPath()).filePath(assetBase + name);
    if (QFileInfo::exists(asset)) return QFileInfo(asset).canonicalFilePath();
    return PathUtils::dataPath(name);
}

}  // namespace vorel
