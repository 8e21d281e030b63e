/*
 * Follows recorded samples on their way to recognized text, first through the WAV encoder and the
 * sample conditioning, then through the recognition service. The encoder is checked byte by byte
 * and by an external program. The service talks to the loopback server, whose recorded requests
 * are taken apart again to see what was uploaded. Failures are checked by their message, by the
 * number of requests and by the files left in the cache folder.
 */
#include "voice/audio_utils.h"
#include "voice/voice_recognition_service.h"
#include "voice_fixture.h"

#include "support/task_failure.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>

using namespace vorel;
using namespace vorel::test;

namespace {

// Samples follow the 44-byte header, two little-endian bytes each: sample 3 starts at byte 44 + 2
// * 3 = 50.
qint16 sampleAt(const QByteArray& wav, int i) { return qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * i); }
quint32 word32(const QByteArray& wav, int at) { return qFromLittleEndian<quint32>(wav.constData() + at); }

TEST(WavEncoding, OneSecondIsARealWavFile) {
    // 16000 samples of 2 bytes make 32000 data bytes, and the 44-byte header brings the file to
    // 32044. The RIFF size at offset 4 leaves out its own 8-byte chunk header, hence 32036. The
    // word at offset 28 is the byte rate, 16000 * 2.
    const QByteArray wav = AudioUtils::float32ToWav(std::vector<float>(16000, 0.25f));
    ASSERT_EQ(wav.size(), 32044);
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(word32(wav, 4), 32036u);
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(word32(wav, 24), 16000u);
    EXPECT_EQ(word32(wav, 28), 32000u);
    EXPECT_EQ(wav.mid(36, 4), "data");
    EXPECT_EQ(word32(wav, 40), 32000u);

    // Another program reads it as 16 kHz mono 16-bit, one second long.
    QTemporaryDir dir;
    QFile file(dir.filePath("one.wav"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(wav);
    file.close();
    QProcess soxi;
    soxi.start("soxi", {file.fileName()});
    // `soxi` must be installed: if it cannot be started, waitForFinished returns false and the
    // test fails rather than being skipped.
    ASSERT_TRUE(soxi.waitForFinished(10000));
    const QString info = QString::fromUtf8(soxi.readAllStandardOutput());
    EXPECT_TRUE(info.contains(QRegularExpression("Channels\\s*:\\s*1"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression("Sample Rate\\s*:\\s*16000"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression("Precision\\s*:\\s*16-bit"))) << info.toStdString();
    EXPECT_TRUE(info.contains("16000 samples")) << info.toStdString();

    EXPECT_TRUE(AudioUtils::float32ToWav({}).isEmpty());
}

TEST(WavEncoding, SamplesAreClampedAndTruncated) {
    const std::vector<float> in{1.0f, -1.0f, 0.5f, -0.5f, 1.5f, -1.5f, std::nanf(""), 0.0f};
    // The two signs scale differently: 0.5 * 32767 = 16383.5 is cut to 16383, while -0.5 * 32768
    // is exactly -16384. Values beyond 1 stop at the limits, and a NaN comes out as the upper one.
    const qint16 expected[] = {32767, -32768, 16383, -16384, 32767, -32768, 32767, 0};
    const QByteArray wav = AudioUtils::float32ToWav(in);
    for (int i = 0; i < int(in.size()); ++i) EXPECT_EQ(sampleAt(wav, i), expected[i]) << i;
}

TEST(WavEncoding, QuietAndOffsetUtterancesAreConditioned) {
    const std::vector<float> quiet{0.05f, -0.025f, 0.0f};
    // The peak of 0.05 is raised to 0.8, a gain of 16, so -0.025 becomes -0.4.
    const std::vector<float> raised = AudioUtils::analyzeSamples(quiet);
    EXPECT_NEAR(raised[0], 0.8, 1e-6);
    EXPECT_NEAR(raised[1], -0.4, 1e-6);

    const std::vector<float> offset{0.56f, -0.44f, 0.06f, 0.06f};  // mean 0.06, peak above 0.1
    // Only the mean is taken away here: 0.56 - 0.06 = 0.5. The peak is loud enough that no gain
    // follows.
    const std::vector<float> centred = AudioUtils::analyzeSamples(offset);
    EXPECT_NEAR(centred[0], 0.5, 1e-6);
    EXPECT_NEAR(centred[1], -0.5, 1e-6);

    const std::vector<float> silence(100, 0.0f);
    // Silence has a peak of 0, so a gain computed from it would divide by zero. The exact
    // comparison would also catch NaN samples, as NaN never equals anything.
    EXPECT_EQ(AudioUtils::analyzeSamples(silence), silence);
}

class VoiceRecognitionTest : public VoiceTest {
protected:
    // Returns the recognized text, or an empty string on failure. The exception is caught inside
    // the coroutine because QCoro::waitFor does not return from a task that throws; without a
    // `failure` pointer the message is dropped.
    QString recognize(std::vector<float> samples, const Json& apiConfig, QString* failure = nullptr) {
        QString text;
        auto run = [&]() -> QCoro::Task<void> {
            try {
                text = co_await service.recognizeSpeech(samples, apiConfig);
            } catch (const std::exception& e) {
                if (failure) *failure = QString::fromUtf8(e.what());
            }
        };
        QCoro::waitFor(run());
        return text;
    }
    // The form's parts as (name, filename, body).
    static QList<std::tuple<QByteArray, QByteArray, QByteArray>> parts(const LoopbackHttpServer::Request& r) {
        const QByteArray type = r.header("content-type");
        // In the body each delimiter is the header's boundary value with two dashes in front; the
        // header may put that value in quotes, which are not part of it.
        const QByteArray boundary = "--" + type.mid(type.indexOf("boundary=") + 9).replace("\"", "");
        QList<std::tuple<QByteArray, QByteArray, QByteArray>> out;
        qsizetype at = r.body.indexOf(boundary);
        while (at >= 0) {
            const qsizetype start = at + boundary.size();
            const qsizetype next = r.body.indexOf(boundary, start);
            // The closing delimiter has no successor, so the loop ends there without adding a
            // part.
            if (next < 0) break;
            // A line break of two bytes follows the delimiter and another precedes the next one:
            // start + 2 skips the first, and the length is 4 shorter to leave out both.
            const QByteArray chunk = r.body.mid(start + 2, next - start - 4);
            const qsizetype split = chunk.indexOf("\r\n\r\n");
            const QByteArray head = chunk.left(split);
            const QRegularExpression name("name=\"([^\"]*)\"");
            const QRegularExpression file("filename=\"([^\"]*)\"");
            out.append({name.match(QString::fromUtf8(head)).captured(1).toUtf8(),
                        file.match(QString::fromUtf8(head)).captured(1).toUtf8(), chunk.mid(split + 4)});
            at = next;
        }
        return out;
    }
    int utteranceFiles() const {
        return int(QDir(PathUtils::cachePath()).entryList({"*.wav"}, QDir::Files).size());
    }

    VoiceRecognitionService service;
};

TEST_F(VoiceRecognitionTest, UploadsTheUtteranceAsAForm) {
    server.setHandler([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::json(R"({"text":"你好"})");
    });
    QStringList announced;
    QObject::connect(&service, &VoiceRecognitionService::textRecognized, [&](const QString& t) { announced << t; });
    // The empty `asrModel` gives way to "whisper-1", and `asrApiKey` is used instead of the
    // general "sk-main". Of the parameters, "a=b=c" yields a = b and "bare" is dropped for want of
    // a value, so the form has the file, the model and three more fields: 5 parts.
    const Json apiConfig = api({{"asrModel", ""}, {"asrApiKey", "sk-asr"},
                                {"asrModelParams", "language=zh&temperature=0&a=b=c&bare"}});
    EXPECT_EQ(recognize(std::vector<float>(1600, 0.3f), apiConfig), "你好");
    EXPECT_EQ(announced, QStringList{"你好"});

    const auto request = server.lastRequest();
    EXPECT_EQ(request.path(), "/v1/audio/transcriptions");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-asr");
    EXPECT_TRUE(request.header("content-type").startsWith("multipart/form-data; boundary="));
    const auto form = parts(request);
    ASSERT_EQ(form.size(), 5);
    EXPECT_EQ(std::get<0>(form[0]), "file");
    EXPECT_EQ(std::get<1>(form[0]), "audio.wav");
    EXPECT_EQ(std::get<2>(form[0]).size(), 44 + 3200);
    const QList<QPair<QByteArray, QByteArray>> fields{
        {"model", "whisper-1"}, {"language", "zh"}, {"temperature", "0"}, {"a", "b"}};
    for (int i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(std::get<0>(form[i + 1]), fields[i].first);
        EXPECT_EQ(std::get<2>(form[i + 1]), fields[i].second);
    }
    EXPECT_EQ(utteranceFiles(), 0) << "the utterance's file is removed after the upload";
}

TEST_F(VoiceRecognitionTest, FailuresAreExplainedInChinese) {
    server.setHandler([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::json(R"({"error":"bad key"})", 401);
    });
    QString failure;
    EXPECT_EQ(recognize(std::vector<float>(160, 0.3f), api(), &failure), "");
    EXPECT_EQ(failure, R"(语音识别出错: 语音识别失败: 401 - {"error":"bad key"})");
    EXPECT_EQ(utteranceFiles(), 0);

    // A successful status is not enough: a reply without a "text" field must fail too.
    server.setHandler([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response::json("{}"); });
    failure.clear();
    recognize(std::vector<float>(160, 0.3f), api(), &failure);
    EXPECT_TRUE(failure.startsWith("语音识别出错: ")) << failure.toStdString();

    failure.clear();
    // An empty recording is refused before anything is sent, so the request count stays at the 2
    // made above, and the message comes without the Chinese prefix.
    recognize({}, api(), &failure);
    EXPECT_EQ(failure, "No voice was recorded");
    EXPECT_EQ(server.requests().size(), 2);
}

}  // namespace
