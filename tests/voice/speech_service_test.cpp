/*
 * Checks the path from text to speech: typing the parameters, choosing the key, wording failures,
 * then fetching, caching, playing and expiring the audio. The service tests talk to a loopback
 * HTTP server whose usual handler stores each request body and answers with the fixture's `reply`.
 * A reading stays suspended until its player ends, so readThrough starts one, waits for the player
 * and finishes it. Tests steer time through the clock and the chance of an expiry pass through
 * `draw`, and they count server requests to tell a cached reading from a fresh one.
 */
#include "voice/speech_request.h"
#include "voice/speech_service.h"
#include "voice_fixture.h"

#include "platform/preference_store.h"
#include "storage/stores/preference_value_store.h"
#include "support/task_failure.h"

#include <QDateTime>
#include <QFile>

using namespace vorel;
using namespace vorel::test;

namespace {

// A number needs digits on both sides of its point and may carry a minus sign. That is why "+1",
// ".5", "1." and "1e3" stay text, while "TRUE" in capitals still becomes a boolean.
TEST(SpeechParameterTyping, EachTextBecomesItsType) {
    struct Case {
        const char* text;
        Json expected;
    } cases[] = {
        {"5", Json(5)},           {"-12", Json(-12)},        {"1.0", Json(1.0)},    {"-0.5", Json(-0.5)},
        {"TRUE", Json(true)},     {"false", Json(false)},    {"+1", Json("+1")},    {".5", Json(".5")},
        {"1.", Json("1.")},       {"1e3", Json("1e3")},      {"alloy", Json("alloy")}, {"", Json("")},
    };
    for (const Case& c : cases) {
        const Json got = SpeechRequest::convertToAppropriateType(QString::fromUtf8(c.text));
        EXPECT_EQ(got, c.expected) << c.text;
        // Json compares the integer 1 and the float 1.0 as equal, so the type is checked
        // separately. Without this, "1.0" turning into 1 would pass.
        EXPECT_EQ(got.type(), c.expected.type()) << c.text;
    }
    // Twenty nines look like an integer but exceed 64 bits. The conversion throws instead of
    // falling back to text.
    EXPECT_THROW((void)SpeechRequest::convertToAppropriateType(QStringLiteral("99999999999999999999")),
                 std::exception);
}

// The "error" field is preferred to "message", and a structured "detail" is written as compact
// JSON. An object with none of the expected fields, an array or plain text is quoted whole after
// "Response:", and an empty body leaves just the status line.
TEST(SpeechParameterTyping, StatusFailureTextReadsTheBody) {
    struct Case {
        int status;
        QByteArray body;
        const char* expected;
    } cases[] = {
        {401, R"({"error":"bad key","message":"x"})", "Status Code: 401\nError: bad key"},
        {500, R"({"detail":{"a":1}})", "Status Code: 500\nError: {\"a\":1}"},
        {429, R"({"other":1})", "Status Code: 429\nResponse: {\"other\":1}"},
        {502, "[1,2]", "Status Code: 502\nResponse: [1,2]"},
        {503, "gateway down", "Status Code: 503\nResponse: gateway down"},
        {404, "", "Status Code: 404"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpeechRequest::statusFailureText(c.status, c.body), QString::fromUtf8(c.expected)) << c.status;
    // The bytes ff fe are not valid UTF-8, which gives a parse error, unlike "gateway down", which
    // is readable text and is quoted. Only the start is compared, so the wording of the error
    // stays free.
    EXPECT_TRUE(SpeechRequest::statusFailureText(400, QByteArray("\xff\xfe", 2)).startsWith("Status Code: 400\nParse Error: "));
}

// The speech address of an imported configuration may lead to another host: the main key goes
// only where the main address does.
TEST(SpeechRequestKey, TheMainKeyStaysOnTheMainHost) {
    // An empty speech address falls back to the main one. The /tts row keeps sk-main because its
    // host is still main.example, although the path differs. On voice.example without a key of its
    // own, the header is sent as "Bearer " with nothing after it.
    struct Case {
        const char* speech;
        const char* speechKey;
        const char* url;
        const char* authorization;
    } cases[] = {
        {"", "", "https://main.example/v1/audio/speech", "Bearer sk-main"},
        {"https://main.example/tts", "", "https://main.example/tts/audio/speech", "Bearer sk-main"},
        {"https://voice.example/v1", "", "https://voice.example/v1/audio/speech", "Bearer "},
        {"https://voice.example/v1", "sk-voice", "https://voice.example/v1/audio/speech", "Bearer sk-voice"},
    };
    for (const Case& c : cases) {
        const Json api{{"apiBaseUrl", "https://main.example/v1"},
                       {"apiKey", "sk-main"},
                       {"speechApiUrl", c.speech},
                       {"speechApiKey", c.speechKey}};
        const HttpRequest request = SpeechRequest::build(api, Json::object(), QStringLiteral("hi"), true);
        EXPECT_EQ(request.url.toString(), c.url) << c.speech;
        // Stays empty if no such header is found, which differs from the expected "Bearer " and so
        // fails the test.
        QByteArray authorization;
        for (const auto& [name, value] : request.headers)
            if (name == "Authorization") authorization = value;
        EXPECT_EQ(authorization, c.authorization) << c.speech;
    }
}

class SpeechServiceTest : public VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        // `reply` is read when a request arrives, so a test can change it at any time before its
        // reading.
        server.setHandler([this](const LoopbackHttpServer::Request& r) {
            bodies << *parseJson(r.body);
            return reply;
        });
        // Each draw is counted before its value is returned, so a test can wait until an expiry
        // pass has made its decision.
        service = SpeechService::create(&env->stores().preferences(), clock, [this] {
            ++draws;
            return draw;
        });
    }
    void TearDown() override {
        // The service was given a pointer to the environment's preferences, so it is let go before
        // the base fixture is torn down.
        service.reset();
        VoiceTest::TearDown();
    }

    // Starts a reading; it stays suspended until its player reports the end.
    QCoro::Task<void> speak(const QString& text, Json apiConfig, Json role = Json::object(),
                            const QString& filter = QStringLiteral("outside_brackets")) {
        return service->speak(text, std::move(apiConfig), std::move(role), filter);
    }
    // Reads `text` to its end: waits for the player to start, then lets it finish.
    QString readThrough(const QString& text, const Json& apiConfig, const Json& role = Json::object()) {
        // Returns the failure text, or an empty string when the reading succeeded.
        QString failure;
        bool done = false;
        // Nobody awaits this coroutine, so an exception has to be turned into text here to reach
        // the test.
        auto run = [&]() -> QCoro::Task<void> {
            try {
                co_await speak(text, apiConfig, role);
            } catch (const std::exception& e) {
                failure = QString::fromUtf8(e.what());
            }
            done = true;
        };
        run();
        // Ends in one of two ways: the reading is already over, because it failed or had nothing
        // to say, or its player is running.
        waitUntil([&] { return done || (players->last() && players->last()->playing()); });
        // A reading that is already over may have started no player, and last() could then be null
        // or belong to an earlier reading.
        if (!done) {
            players->last()->finish();
            waitUntil([&] { return done; });
        }
        return failure;
    }

    LoopbackHttpServer::Response reply = LoopbackHttpServer::Response::text(mp3Bytes(), 200, "audio/mpeg");
    QList<Json> bodies;
    // Lies above the default chance of 0.1, so ordinary readings do not start an expiry pass.
    double draw = 0.99;
    int draws = 0;  // expiry passes that drew their chance
    std::shared_ptr<SpeechService> service;
};

TEST_F(SpeechServiceTest, RepeatedReadingIsServedFromTheCache) {
    EXPECT_EQ(readThrough("Hello there.", api()), "");
    EXPECT_EQ(readThrough("Hello there.", api()), "");
    // Two readings but one request: the second was served without the server.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(players->last()->bytes, mp3Bytes()) << "played from memory";

    // Another key reads the same cached file; another endpoint or model asks again.
    EXPECT_EQ(readThrough("Hello there.", api({{"apiKey", "sk-other"}})), "");
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(readThrough("Hello there.", api({{"speechApiUrl", server.url("/alt").toStdString()}})), "");
    // The count goes from 1 to 2 for the new endpoint and to 3 for the new model, so both are part
    // of the cache key.
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.lastRequest().path(), "/alt/audio/speech");
    EXPECT_EQ(readThrough("Hello there.", api({{"speechModel", "tts-2"}})), "");
    EXPECT_EQ(server.requests().size(), 3);
    // The API key stays out of the cache key, in line with sk-other finding the same file above.
    EXPECT_FALSE(SpeechService::cacheKey("Hello there.", api(), {}).contains("sk-main"));
}

TEST_F(SpeechServiceTest, ParametersAreTypedAndTheRoleWins) {
    const Json apiConfig = api({{"speechModelParams", "voice=api&n=5&speed=1.0"}, {"speechApiKey", "sk-speech"}});
    // Covers a repeated name, a value in need of typing and dotted names that belong in one nested
    // object.
    const Json role{{"language_params", "voice=a&voice=b&flag=TRUE&extra.b=1&extra.c=2"}};
    ASSERT_EQ(readThrough("Hi.", apiConfig, role), "");
    ASSERT_EQ(bodies.size(), 1);
    const Json& body = bodies[0];
    // The text is compared in full, so member order counts too. "voice" keeps the place the
    // configuration gave it but takes the role's value, and of the role's a and b the later one
    // wins. "n" and "speed" come from the configuration alone, and the two "extra." names share
    // one object.
    EXPECT_EQ(body.dump(), R"({"model":"tts-1","input":"Hi.","voice":"b","n":5,"speed":1.0,"flag":true,"extra":{"b":1,"c":2}})");
    EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer sk-speech");

    // The cache key keeps the texts as written: "5", not 5.
    const QString typedKey = SpeechService::cacheKey("Hi.", apiConfig, role);
    Json textual = apiConfig;
    textual["speechModelParams"] = "voice=api&n=5&speed=1.0";
    EXPECT_EQ(typedKey, SpeechService::cacheKey("Hi.", textual, role));
    EXPECT_EQ(typedKey.size(), 64);

    // Here "a" would have to be both a value and an object. The reading fails before anything is
    // sent, so the request count below stays at 1.
    const QString failure = readThrough("Again.", apiConfig, Json{{"language_params", "a=1&a.b=2"}});
    EXPECT_TRUE(failure.startsWith("Speech synthesis failed: ")) << failure.toStdString();
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(SpeechServiceTest, FailuresReachTheCaller) {
    reply = LoopbackHttpServer::Response::json(R"({"error":"invalid key"})", 401);
    EXPECT_EQ(readThrough("Hello.", api()),
              "Speech synthesis failed: Speech synthesis failed: Status Code: 401\nError: invalid key");
    // A failed answer must leave no file behind, or the next reading could take it for cached
    // audio.
    EXPECT_EQ(filesIn(PathUtils::speechCachePath()), 0);

    Json noModel = api();
    noModel.erase("speechModel");
    EXPECT_EQ(readThrough("Hello.", noModel), "The speech model is not fully configured");
    // Nothing spoken: nothing asked.
    EXPECT_EQ(readThrough("(only an aside)", noModel), "");
    // Still the single request of the 401 case. The aside succeeds even with no model set, so the
    // check for something to speak comes before the check of the configuration.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(SpeechServiceTest, PlayingStateFollowsThePlayerBehindTheGate) {
    QList<bool> published;
    QObject::connect(service.get(), &SpeechService::playingStateChanged, [&](bool p) { published << p; });
    const QString content = QStringLiteral("(smiles) Hello there.");
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await speak(content, api());
        done = true;
    };
    run();
    ASSERT_TRUE(waitUntil([&] { return !published.isEmpty(); }));
    EXPECT_EQ(published, QList<bool>{true});
    EXPECT_TRUE(service->isPlaying(content)) << "asked with the message content, not the spoken part";
    EXPECT_FALSE(service->isPlaying("Hello there."));

    // stop() publishes false, then holds back reports of playing for 800 ms.
    auto stopping = service->stop();
    QCoro::waitFor(std::move(stopping));
    EXPECT_EQ(published, (QList<bool>{true, false}));
    ASSERT_TRUE(waitUntil([&] { return done; })) << "the reading ends with its player";
    FakeAudioPlayer* fresh = players->last();
    // Reports are delivered through the event loop. Waiting for this count to rise proves that a
    // report has arrived, so an unchanged `published` means it was held back and not merely late.
    const int reports = fresh->reportsDelivered();
    fresh->reportPlaying(true);
    ASSERT_TRUE(waitUntil([&] { return fresh->reportsDelivered() == reports + 1; }));
    // At 799 ms the gate is still shut; one more millisecond makes 800 and the next report passes.
    clock->advance(799);
    fresh->reportPlaying(true);
    ASSERT_TRUE(waitUntil([&] { return fresh->reportsDelivered() == reports + 2; }));
    // Still just the true and the false from before: the reports at 0 ms and 799 ms were both
    // swallowed.
    EXPECT_EQ(published.size(), 2);
    clock->advance(1);
    fresh->reportPlaying(true);
    ASSERT_TRUE(waitUntil([&] { return published.size() == 3; }));
    EXPECT_TRUE(published.last());

    // stop() publishes false even when nothing plays.
    QCoro::waitFor(service->stop());
    QCoro::waitFor(service->stop());
    // Skips the first three entries (true, false, true) and leaves one false for each stop.
    EXPECT_EQ(published.mid(3), (QList<bool>{false, false}));
}

TEST_F(SpeechServiceTest, AStopDuringSynthesisPlaysNothing) {
    reply.pauseMs = 0;
    reply = LoopbackHttpServer::Response::text(mp3Bytes(), 200, "audio/mpeg");
    // Replaces the fixture's handler with one that pauses for 200 ms while sending, so that stop()
    // can land while the audio is still on its way.
    server.setHandler([this](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response slow = reply;
        slow.pieces = {mp3Bytes()};
        slow.pauseMs = 200;
        return slow;
    });
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await speak("Hello.", api());
        done = true;
    };
    run();
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
    QCoro::waitFor(service->stop());
    // No finish() is called here: the stopped reading has to end by itself.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // Entries can be null, so each is checked before its play count is read.
    for (const auto& p : players->created)
        if (p) EXPECT_EQ(p->playCalls, 0);
    EXPECT_EQ(filesIn(PathUtils::speechCachePath()), 1) << "the audio is still cached for the next reading";
}

TEST_F(SpeechServiceTest, CacheExpiryByAgeAndChance) {
    const QString folder = PathUtils::speechCachePath();
    auto makeFile = [&](const QString& name, qint64 ageSecs) {
        QFile f(folder + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        // Flushed before the time is set, because writing the buffered byte afterwards would move
        // the modification time back to now.
        f.flush();
        f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSecs), QFileDevice::FileModificationTime);
    };
    // One hour short of seven days, against one minute past it in the next line, so the limit is
    // tested from both sides.
    makeFile("young.mp3", 6 * 86400 + 23 * 3600);
    makeFile("old.mp3", 7 * 86400 + 60);
    PreferenceValueStore& preferences = env->stores().preferences();
    // Nothing has been saved yet, so these are the defaults.
    const SpeechCacheExpiry unset = SpeechCacheExpiry::of(preferences);
    EXPECT_EQ(unset.days, 7);
    EXPECT_DOUBLE_EQ(unset.probability, 0.1);
    EXPECT_EQ(SpeechService::clearCacheFiles(unset.days), 1);
    EXPECT_TRUE(QFile::exists(folder + "/young.mp3"));

    // A draw below the chance starts a pass; probability 0 never does.
    makeFile("old.mp3", 8 * 86400);
    // With a chance of 0 even the lowest draw, 0.0, must not start a pass, so the draw has to be
    // strictly below the chance.
    SpeechCacheExpiry{7, 0.0}.saveTo(preferences);
    draw = 0.0;
    const int drawn = draws;
    EXPECT_EQ(readThrough("One.", api()), "");
    // The pass may decide after the reading has returned. Without this wait, finding old.mp3 still
    // there would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return draws > drawn; })) << "the reading's expiry pass has decided";
    EXPECT_TRUE(QFile::exists(folder + "/old.mp3"));
    SpeechCacheExpiry{7, 1.0}.saveTo(preferences);
    // A high draw, yet below the chance of 1.0, so this pass does run.
    draw = 0.99;
    EXPECT_EQ(readThrough("Two.", api()), "");
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(folder + "/old.mp3"); }));
    // Three files remain: young.mp3 and the cached audio of "One." and "Two.".
    EXPECT_EQ(SpeechService::clearAllCacheFiles(), 3);
}

TEST_F(SpeechServiceTest, TheVoiceCallFoldersShareTheSpeechCachesExpiryStatisticsAndClearing) {
    // Every spoken sentence of a voice call leaves a cached MP3 and a debug copy; without the
    // speech cache's expiry both folders grow for ever.
    const QStringList folders{PathUtils::speechCachePath(), env->documentsPath() + "/audio_cache",
                              env->documentsPath() + "/audio_debug"};
    for (const QString& folder : folders) {
        // Names the folder in a failure message, since the same checks run for three of them.
        SCOPED_TRACE(folder.toStdString());
        QDir().mkpath(folder);
        // One file on each side of the seven-day limit in each folder, six files together.
        for (const auto& [name, ageDays] : {std::pair{"old.mp3", 8}, std::pair{"young.mp3", 1}}) {
            QFile f(folder + u'/' + QLatin1String(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(1024, 'x'));
            f.flush();
            f.setFileTime(QDateTime::currentDateTime().addDays(-ageDays), QFileDevice::FileModificationTime);
        }
    }
    const Json before = SpeechService::getCacheStats();
    // 6 files of 1024 bytes make 6144 bytes, about 0.0059 MB, which is shown as "0.01" with two
    // decimals.
    EXPECT_EQ(before.dump(), R"({"fileCount":6,"totalSize":6144,"totalSizeMB":"0.01"})");

    // One old file from each of the three folders.
    EXPECT_EQ(SpeechService::clearCacheFiles(7), 3);
    for (const QString& folder : folders)
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"young.mp3"}) << folder.toStdString();
    EXPECT_EQ(SpeechService::clearAllCacheFiles(), 3);
    EXPECT_EQ(SpeechService::getCacheStats().dump(), R"({"fileCount":0,"totalSize":0,"totalSizeMB":"0.00"})");
}

}  // namespace
