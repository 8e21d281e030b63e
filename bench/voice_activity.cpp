// Voice-activity detection must keep up with live audio on one thread: ten seconds of recorded
// 16 kHz speech and silence through the real Silero VAD v5 model, frame by frame as the detector
// runs it (three 512-sample windows per frame, the highest probability kept). Target: under 0.5 s.
#include "bench_support.h"
#include "support/wav_pcm_source.h"
#include "voice/silero_model.h"

#include "bench_suite.h"

#include <QFile>
#include <QtEndian>

namespace vorel::bench::voice_activity {

namespace {

std::vector<float> tenSeconds() {
    const QByteArray pcm = vorel::test::WavPcmSource::pcmOf(QStringLiteral(VOREL_VOICE_FIXTURES "/ten_seconds.wav"));
    std::vector<float> samples(size_t(pcm.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(qFromLittleEndian<qint16>(pcm.constData() + 2 * i)) / 32768.0f;
    return samples;
}

void BM_TenSecondsOfAudio(benchmark::State& state) {
    QFile file(vorel::SileroModel::modelPath());
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("model file missing");
        return;
    }
    const auto model = vorel::SileroModel::load(file.readAll());
    const std::vector<float> samples = tenSeconds();
    constexpr int kFrame = 1536;
    for (auto _ : state) {
        model->reset();
        float highest = 0;
        for (size_t at = 0; at + kFrame <= samples.size(); at += kFrame)
            highest = std::max(highest, model->frame(samples.data() + at, kFrame));
        benchmark::DoNotOptimize(highest);
    }
    state.counters["audio_seconds"] = double(samples.size()) / 16000.0;
}
VOREL_BENCHMARK(BM_TenSecondsOfAudio)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return vorel::bench::runBenchmarks(argc, argv);
}

}  // namespace vorel::bench::voice_activity
