/*
 * Drives the speech synthesis service against a loopback HTTP server and checks what reaches the
 * wire, the disk and the caller. The fixture's handler logs request bodies and serves queued
 * replies first, falling back to a valid MP3, so a test scripts failures by filling the queue
 * before it calls generate(). That helper runs the coroutine to its end and turns an exception
 * into text, leaving the path empty. Request counts then show whether a call was served from the
 * cache, tried again or refused before any network use.
 */
#include "voice/tts_service.h"
#include "voice_fixture.h"

#include "plugins/json_preference_store.h"
#include "support/task_failure.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

using namespace vorel;
using namespace vorel::test;

namespace {

// Zeros all round mean the pair at `offset` is the sole sync a scan can find. The offset must be
// at most size - 2, since two bytes are written.
QByteArray withSyncAt(int offset, int size) {
    QByteArray b(size, '\0');
    b[offset] = char(0xFF);
    b[offset + 1] = char(0xE3);
    return b;
}

// The lengths are passed explicitly because a QByteArray made from a bare literal stops at the
// first zero byte: "\xFF\xE0\x00\x00" would shrink to two bytes. The pair at 1000 is accepted and
// the one at 1100 refused, so the scan's limit lies between them.
TEST(TtsMp3Check, StartOfTheBodyDecides) {
    struct Case {
        QByteArray bytes;
        bool valid;
        const char* what;
    } cases[] = {
        {QByteArray("ID3\x04", 4), true, "ID3 tag"},
        {QByteArray("\xFF\xE0\x00\x00", 4), true, "frame sync at the start"},
        {QByteArray("\xFF\xFB\x90\x00", 4), true, "MPEG-1 layer 3 header"},
        {QByteArray(4, '\0'), false, "four zero bytes"},
        {QByteArray("ID3"), false, "shorter than four bytes"},
        {QByteArray("\x00\xFF\xE0\x00", 4), false, "four bytes: the scan has no offsets"},
        {withSyncAt(1000, 1200), true, "sync at offset 1000"},
        {withSyncAt(1100, 1200), false, "sync at offset 1100"},
        {QByteArray("<html>error</html>"), false, "an HTML page"},
    };
    for (const Case& c : cases) EXPECT_EQ(TtsService::isValidMp3(c.bytes), c.valid) << c.what;
}

// Removing "(waves)" leaves the spaces on both its sides, hence the double space expected after
// "Hi". The bold tags go but their "!" stays, while statusBar goes together with its content.
TEST(TtsPreprocessing, AsidesTagsAndPictographsAreNotSpoken) {
    EXPECT_EQ(TtsService::preprocessSpeechContent(
                  QStringLiteral("Hi (waves) there【note】<b>!</b>{x}｛y｝[z]（笑）\U0001F600\u2600<statusBar>hp</statusBar>"),
                  true),
              "Hi  there!");
    // With the flag off the text comes back unchanged, remark and pictograph included.
    EXPECT_EQ(TtsService::preprocessSpeechContent(QStringLiteral("(aside)\U0001F600"), false),
              QStringLiteral("(aside)\U0001F600"));
}

class TtsServiceTest : public VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        server.setHandler([this](const LoopbackHttpServer::Request& r) {
            // The parse result is dereferenced unchecked, so a request handled here must carry a
            // JSON body.
            bodies << *parseJson(r.body);
            return replies.isEmpty() ? LoopbackHttpServer::Response::text(mp3Bytes(), 200, "audio/mpeg")
                                     : replies.takeFirst();
        });
        tts = TtsService::create(&env->stores().preferences());
    }
    // An empty path is the sign of failure. Without a `failure` pointer the exception is
    // swallowed, so such callers must check the path.
    QString generate(const QString& text, const Json& apiConfig, QString* failure = nullptr,
                     bool filter = true) {
        QString path;
        // The coroutine uses these captures by reference after it suspends, so the lambda stays a
        // named local until waitFor returns.
        auto run = [&]() -> QCoro::Task<void> {
            try {
                path = co_await tts->generateAudio(text, apiConfig, role, filter);
            } catch (const std::exception& e) {
                if (failure) *failure = QString::fromUtf8(e.what());
            }
        };
        QCoro::waitFor(run());
        return path;
    }
    QString cacheDir() const { return env->documentsPath() + "/audio_cache"; }

    // The part after "voice=" is what the request body must carry as its voice.
    Json role{{"language_params", "voice=nova"}};
    QList<LoopbackHttpServer::Response> replies;
    QList<Json> bodies;
    std::shared_ptr<TtsService> tts;
};

TEST_F(TtsServiceTest, StandardPathCachesPerEndpoint) {
    const QString path = generate("Hello.", api());
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.startsWith(cacheDir() + "/"));
    EXPECT_EQ(QFileInfo(path).fileName().size(), 40 + 4);
    // The body is compared as text, so the order of the keys is part of the check.
    EXPECT_EQ(bodies[0].dump(), R"({"model":"tts-1","input":"Hello.","voice":"nova","response_format":"mp3"})");
    EXPECT_EQ(server.lastRequest().header("accept"), "audio/mpeg");
    EXPECT_EQ(filesIn(env->documentsPath() + "/audio_debug"), 1);

    EXPECT_EQ(generate("Hello.", api({{"apiKey", "sk-changed"}})), path) << "the key is not part of the cache key";
    EXPECT_EQ(server.requests().size(), 1);
    // The changed address still leads to the same loopback server, so this synthesis adds to the
    // same request count.
    const QString other = generate("Hello.", api({{"speechApiUrl", server.url("/other").toStdString()}}));
    EXPECT_NE(other, path) << "another endpoint is another voice";
    EXPECT_EQ(server.requests().size(), 2);

    // A cached empty file is deleted and made again.
    QFile(path).resize(0);
    EXPECT_EQ(generate("Hello.", api()), path);
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_GT(QFileInfo(path).size(), 0);
}

TEST_F(TtsServiceTest, InvalidMp3SwitchesToTheFallbackForGood) {
    // One reply is queued, so later requests in this test get the default MP3 until another is
    // added.
    replies << LoopbackHttpServer::Response::text("<html>quota</html>", 200, "text/html");
    QString failure;
    EXPECT_EQ(generate("First.", api(), &failure), "");
    EXPECT_EQ(failure, "Speech synthesis failed: API返回的音频数据不是有效的MP3格式");
    EXPECT_TRUE(tts->inFallbackMode());
    EXPECT_EQ(server.requests().size(), 1) << "the same call does not try again";

    // The next call goes straight to the fallback path, which stores "fallback_" files and is never
    // looked up.
    const QString path = generate("First.", api());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("fallback_")) << path.toStdString();
    EXPECT_EQ(generate("First.", api()), path);
    // One refused request plus two fallback calls: the second of these asked the server again
    // although its path is the same.
    EXPECT_EQ(server.requests().size(), 3);

    // The fallback also refuses a body that is not audio.
    replies << LoopbackHttpServer::Response::text("not audio", 200);
    failure.clear();
    EXPECT_EQ(generate("Second.", api(), &failure), "");
    EXPECT_EQ(failure, "Speech synthesis failed: API返回的音频数据不是有效的MP3格式");
}

TEST_F(TtsServiceTest, StandardFailureTriesTheFallbackOnce) {
    // Two errors are needed for one call: the standard attempt takes the first and the fallback
    // the second.
    replies << LoopbackHttpServer::Response::json(R"({"error":"busy"})", 503)
            << LoopbackHttpServer::Response::json(R"({"error":"busy"})", 503);
    QString failure;
    EXPECT_EQ(generate("Hi.", api(), &failure), "");
    EXPECT_EQ(failure, "Speech synthesis failed both ways");
    EXPECT_EQ(server.requests().size(), 2);

    // A new service starts on the standard path again. With a single error queued, that attempt
    // uses it up and the fallback receives the default MP3.
    auto fresh = TtsService::create(&env->stores().preferences());
    tts = fresh;
    replies << LoopbackHttpServer::Response::json(R"({"error":"busy"})", 503);
    const QString path = generate("Hi.", api());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("fallback_"));
}

TEST_F(TtsServiceTest, ASynthesisGivesTheSpeechCachesExpiryItsChance) {
    const QString debug = env->documentsPath() + "/audio_debug";
    QDir().mkpath(debug);
    QFile old(debug + "/raw_audio_1.mp3");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    // Written out before the time is set, because a later write of buffered data would make the
    // file young again.
    old.flush();
    old.setFileTime(QDateTime::currentDateTime().addDays(-30), QFileDevice::FileModificationTime);
    old.close();

    env->preferences().setDouble("speech_cache_clear_probability", 0.0);
    ASSERT_FALSE(generate("Hello.", api()).isEmpty());
    EXPECT_TRUE(QFile::exists(old.fileName())) << "no chance, no pass";
    env->preferences().setDouble("speech_cache_clear_probability", 1.0);
    // A new text, since "Hello." would now be found in the cache and no synthesis would take
    // place.
    const QString path = generate("Again.", api());
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(old.fileName()); })) << "the pass runs off the UI thread";
    EXPECT_TRUE(QFile::exists(path)) << "the new sentence's file is younger than the expiry";
}

// The first two roles carry an empty language_params, which passes as configured, so the text
// checks are what fails. The third role lacks the key altogether.
TEST_F(TtsServiceTest, InputAndConfigurationChecks) {
    struct Case {
        QString text;
        Json role;
        Json api;
        const char* failure;
    } cases[] = {
        {"   ", Json{{"language_params", ""}}, Json(), "文本为空，无法生成语音"},
        {"(only a remark) \U0001F600", Json{{"language_params", ""}}, Json(), "预处理后文本为空，无法生成语音"},
        {"Hello.", Json::object(), Json(), "The speech model is not fully configured"},
    };
    for (const Case& c : cases) {
        role = c.role;
        QString failure;
        EXPECT_EQ(generate(c.text, api(), &failure), "");
        EXPECT_EQ(failure, QString::fromUtf8(c.failure)) << c.text.toStdString();
    }
    // All three refusals came before any request was sent.
    EXPECT_EQ(server.requests().size(), 0);
    // With filtering off, the text refused above is synthesised, and it reaches the server with
    // its remark and pictograph intact.
    role = Json{{"language_params", ""}};
    EXPECT_FALSE(generate("(only a remark) \U0001F600", api(), nullptr, false).isEmpty());
    EXPECT_EQ(bodies.last()["input"], "(only a remark) \U0001F600");
}

}  // namespace
