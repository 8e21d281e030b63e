#include "voice/silero_model.h"
#include "voice/silero_vad.h"
#include "voice_fixture.h"

#include "support/wav_pcm_source.h"

#include <QFile>

using namespace vorel;
using namespace vorel::test;

namespace {

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The real runtime and the real model over recorded audio fed through the microphone's stream.
class SileroVadTest : public VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        mic = std::make_shared<WavPcmSource>();
        pluginRegistry().add<AudioRecorder>(mic);
        vad = SileroVad::create();
        QObject::connect(vad.get(), &SileroVad::speechStart, [this] { ++starts; });
        QObject::connect(vad.get(), &SileroVad::speechEnd,
                         [this](const std::vector<float>& samples) { ends.push_back(samples); });
        QObject::connect(vad.get(), &SileroVad::error, [this](const QString& m) { errors << m; });
    }
    void TearDown() override {
        vad.reset();
        pluginRegistry().add<AudioRecorder>(std::shared_ptr<AudioRecorder>());
        VoiceTest::TearDown();
    }
    // Listens to the whole file and takes in everything the detector made of it.
    void listenTo(const char* name) {
        mic->setFile(fixture(name));
        vad->startListening(VadSettings{});
        ASSERT_TRUE(waitUntil([&] { return mic->exhausted(); }));
        takeReports();
    }
    // The worker has heard all it was given once it is idle; its reports wait in the event queue
    // for the detector, and exactly those are delivered.
    void takeReports() {
        vad->waitForWorker();
        QCoreApplication::sendPostedEvents(vad.get(), QEvent::MetaCall);
    }

    std::shared_ptr<WavPcmSource> mic;
    std::unique_ptr<SileroVad> vad;
    int starts = 0;
    std::vector<std::vector<float>> ends;
    QStringList errors;
};

TEST_F(SileroVadTest, SpeechBetweenSilencesIsOneUtterance) {
    listenTo("speech_padded.wav");
    EXPECT_EQ(starts, 1);
    ASSERT_EQ(ends.size(), 1u);
    const size_t total = size_t(WavPcmSource::pcmOf(fixture("speech_padded.wav")).size() / 2);
    const size_t speech = total - 2 * 16000;  // one second of silence on each side
    EXPECT_GE(ends[0].size(), speech * 8 / 10) << "the utterance covers the speech";
    EXPECT_LE(ends[0].size(), total);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    // Stopping afterwards hands nothing over a second time.
    vad->stopListening();
    takeReports();
    EXPECT_EQ(ends.size(), 1u);
}

TEST_F(SileroVadTest, SilenceAndFaintNoiseAreNotSpeech) {
    for (const char* name : {"silence_3s.wav", "faint_noise_3s.wav"}) {
        listenTo(name);
        vad->stopListening();
        EXPECT_EQ(starts, 0) << name;
        EXPECT_TRUE(ends.empty()) << name;
    }
}

TEST_F(SileroVadTest, StoppingDuringSpeechHandsTheUtteranceOverOnce) {
    // Stop while the speech is under way (audio in real time): the utterance so far arrives once.
    mic->setIntervalMs(100);
    mic->setFile(fixture("speech_padded.wav"));
    vad->startListening(VadSettings{});
    ASSERT_TRUE(waitUntil([&] { return starts == 1; }));
    // Another 0.6 s of the speech reaches the detector before the stop.
    const qsizetype heard = mic->deliveredBytes();
    ASSERT_TRUE(waitUntil([&] { return mic->deliveredBytes() >= heard + 6 * 3200; }));
    EXPECT_FALSE(mic->exhausted());
    EXPECT_TRUE(ends.empty());
    vad->stopListening();
    vad->stopListening();
    takeReports();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_GT(ends[0].size(), 16000u / 2) << "the speech heard so far";
}

TEST(SileroModelLoading, OtherModelsAndAMissingRuntimeAreClearErrors) {
    const QByteArray legacy = fileBytes(QStringLiteral(VOREL_SILERO_LEGACY_MODEL));
    ASSERT_FALSE(legacy.isEmpty());
    try {
        (void)SileroModel::load(legacy);
        ADD_FAILURE() << "the legacy model was accepted";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("legacy")) << e.what();
    }
    const QByteArray v5 = fileBytes(SileroModel::modelPath());
    ASSERT_FALSE(v5.isEmpty());
    try {
        (void)SileroModel::load(v5, nullptr);
        ADD_FAILURE() << "loaded without a runtime";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("OrtGetApiBase")) << e.what();
    }
    EXPECT_NO_THROW((void)SileroModel::load(v5));
}

}  // namespace
