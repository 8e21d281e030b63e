/*
 * Runs whole voice calls through the call page, from ringing to hanging up, and watches its state,
 * status line, buttons and history. One loopback server plays transcription, chat model and
 * speech, told apart by request path, while flags on the fixture make it hang, fail or send
 * reasoning. A recorded utterance feeds the microphone and must be swapped for silence once heard,
 * or the call would hear it again. Time moves in run(), which pumps events and advances the clock
 * together, and playback ends when a test calls finish() on the player. The page borrows the audio
 * queue, so the queue has to outlive it.
 */
#include "voice/ui/voice_call_page.h"
#include "voice/voice_fixture.h"

#include "core/global_localization_service.h"
#include "core/locale_service.h"
#include "core/toast_utils.h"
#include "shell/app_context.h"
#include "storage/chat_services.h"
#include "support/wav_pcm_source.h"
#include "voice/audio_device_notice.h"
#include "voice/audio_service.h"
#include "voice/speech_service.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QToolButton>

using namespace vorel;
using namespace vorel::test;

namespace {

// Builds one server-sent event in the chat model's streaming format. The blank line at the end
// closes the event; without it the next chunk would run into this one.
QByteArray chunk(const QString& content, bool finish = false) {
    Json c = Json::parse(R"({"choices":[{"index":0,"delta":{},"finish_reason":null}]})");
    c["choices"][0]["delta"]["content"] = toStd(content);
    if (finish) c["choices"][0]["finish_reason"] = "stop";
    return "data: " + QByteArray::fromStdString(c.dump()) + "\n\n";
}

// Records the texts, which lets tests count how often the same notice was shown.
class ToastLog final : public ToastPresenter {
public:
    void present(const Toast& toast) override { texts << toast.text; }
    void hideCurrent() override {}
    QStringList texts;
};

// A call over loopback peers (transcription, chat model, speech), the real detector hearing a
// recorded utterance through the microphone's stream, scripted players and a hand-moved clock.
class VoiceCallPageTest : public VoiceTest {
protected:
    // The recorder is registered and the handler set before any page exists, so a call finds both
    // from its first moment.
    void SetUp() override {
        VoiceTest::SetUp();
        mic = std::make_shared<WavPcmSource>(fixture("speech_padded.wav"));
        pluginRegistry().add<AudioRecorder>(mic);
        ToastUtils::setPresenter(&toasts);
        queue = std::make_unique<AudioService>(clock);
        server.setHandler([this](const LoopbackHttpServer::Request& r) { return answer(r); });
    }
    // The page goes first because it holds a plain pointer to the queue. The presenter is unset
    // since it points at a member of this fixture.
    void TearDown() override {
        page.reset();
        queue.reset();
        ToastUtils::setPresenter(nullptr);
        // Puts a null recorder in place of this test's microphone, so the registry does not keep
        // it for later tests.
        pluginRegistry().add<AudioRecorder>(std::shared_ptr<AudioRecorder>());
        VoiceTest::TearDown();
    }

    // Routes by the end of the path. What is neither transcription nor speech is taken as a chat
    // request and must be JSON, where the "stream" field separates streamed from whole replies.
    LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request& r) {
        if (r.path().endsWith("/audio/transcriptions")) {
            ++transcriptions;
            transcriptionAuth = r.header("authorization");
            LoopbackHttpServer::Response response = LoopbackHttpServer::Response::json(R"({"text":"Hello there"})");
            // The flags are read as a request arrives, so a test has to set them before that point
            // in the call.
            response.hang = hangTranscription;
            return response;
        }
        if (r.path().endsWith("/audio/speech")) {
            spokenRequests << QString::fromUtf8(r.body);
            return LoopbackHttpServer::Response::text(mp3Bytes(), 200, "audio/mpeg");
        }
        const Json body = *parseJson(r.body);
        if (body.value("stream", false)) {
            ++streams;
            if (failStream) return LoopbackHttpServer::Response::json(R"({"error":"stream down"})", 500);
            if (reasoning) {
                // A reasoning server: its thinking, in sentences of its own, comes before the answer.
                auto thinking = [](const char* text) {
                    // The thinking travels in reasoning_content with a null content, so a reader
                    // has to cope with both fields in one delta.
                    return "data: " +
                           QByteArray::fromStdString(Json{
                               {"choices",
                                Json::array(
                                    {{{"index", 0}, {"delta", {{"content", nullptr}, {"reasoning_content", text}}}}})}}
                                                         .dump()) +
                           "\n\n";
                };
                return LoopbackHttpServer::Response::sse({thinking("用户在打招呼。"), thinking("我该怎么回答？"),
                                                          thinking("简单问候就好！"), chunk("Hi there! "),
                                                          chunk("Bye now.", true) + "data: [DONE]\n\n"});
            }
            // The sentences come as separate pieces, which lets the first be spoken before the
            // last has arrived. The tag sits inside the first one to show that speech and history
            // treat it differently.
            return LoopbackHttpServer::Response::sse(
                {chunk("Hi <pat/>there! "), chunk("How are you? "), chunk("Bye now.", true) + "data: [DONE]\n\n"});
        }
        ++wholeRequests;
        return LoopbackHttpServer::Response::json(R"({"choices":[{"message":{"content":"All in one reply."}}]})");
    }

    // Entries in `extraApi` replace those of the same name, so a test can blank a key or add an
    // id.
    void open(Json extraApi = Json::object()) {
        const Json record{{"id", "c1"},
                          {"role", Json{{"name", "Mia"}, {"language_params", "voice=nova"}}},
                          {"enable_time_prompt", false}};
        Json apiConfig = api({{"apiSpec", "openai"}, {"chatModel", "m"}});
        for (auto it = extraApi.begin(); it != extraApi.end(); ++it) apiConfig[it.key()] = *it;
        VoiceCallPage::Setup setup{record, apiConfig, env->context().chat().stores, clock};
        setup.audio = queue.get();
        page = std::make_unique<VoiceCallPage>(std::move(setup));
        page->resize(420, 760);
        page->show();
    }
    // Lets time pass: the event loop runs and the clock moves on, until `pred` holds.
    bool run(const std::function<bool()>& pred, int realMs = 20000) {
        // The limit is measured in real time, while the page lives by the fake clock, which gains
        // 20 on each pass. A stuck call therefore fails after 20 seconds by default however far
        // the fake clock has moved.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < realMs) {
            if (pred()) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock->advance(20);
        }
        // One last look, as the final pass may have made the condition true just as the time ran
        // out.
        return pred();
    }
    // The most recent player, or null when there is none, so callers test it before use.
    FakeAudioPlayer* player() const { return players->last(); }
    QToolButton* button(const char* name) const { return page->findChild<QToolButton*>(name); }
    // How far the buttons showing sit, as one group, from the middle of the page.
    int buttonsOffCentre() const {
        QCoreApplication::processEvents();  // the row is laid out anew for the buttons now shown
        // Starts as a null rectangle, which leaves the union equal to the first visible button's
        // geometry. Hidden buttons are passed over, as their old geometry would pull the centre
        // aside.
        QRect group;
        for (const char* name : {"hangupButton", "interruptButton", "answerButton"})
            if (button(name)->isVisible()) group |= button(name)->geometry();
        return std::abs(group.center().x() - page->rect().center().x());
    }
    // The folder name tells synthesised speech from the ringtone, which also plays through a
    // player.
    bool speaking(const QString& text) const {
        return player() && player()->playing() && player()->file.contains("audio_cache") &&
               page->currentReplyText() == text;
    }
    // Empty both when there are no messages and when the last one is the person's, so an empty
    // result means that no reply has been stored at the end.
    QString lastAssistant() const {
        const Json& m = page->callMessages();
        return m.empty()                                   ? QString()
               : jsonText(m.back(), "role") == "assistant" ? jsonText(m.back(), "content")
                                                           : QString();
    }
    void answerCall() {
        button("answerButton")->click();
        // Heard and thinking, or already answering: a reply that fails at once (or a busy machine)
        // can pass the thinking state between two looks.
        ASSERT_TRUE(run([&] {
            const auto state = page->callState();
            return state == VoiceCallPage::CallState::thinking || state == VoiceCallPage::CallState::answering;
        })) << page->statusText().toStdString();
        // From now on the room is quiet.
        mic->setFile(fixture("silence_3s.wav"));
    }

    std::shared_ptr<WavPcmSource> mic;
    std::unique_ptr<AudioService> queue;
    std::unique_ptr<VoiceCallPage> page;
    ToastLog toasts;
    int transcriptions = 0, streams = 0, wholeRequests = 0;
    QByteArray transcriptionAuth;
    // Read by answer() on each request to choose the kind of reply.
    bool hangTranscription = false, failStream = false, reasoning = false;
    QStringList spokenRequests;  // the bodies of the speech requests
};

// Follows the steps of answerCall() by hand, because the states it passes through are checked one
// by one.
TEST_F(VoiceCallPageTest, RingsThenListensThinksAndAnswersSentenceBySentence) {
    open();
    ASSERT_TRUE(run([&] { return player() && player()->file == AudioService::kRingtone && player()->playing(); }));
    EXPECT_EQ(page->statusText(), "") << "nothing on the status line while it rings";
    EXPECT_TRUE(button("answerButton")->isVisible());
    EXPECT_FALSE(button("interruptButton")->isVisible());
    EXPECT_LE(buttonsOffCentre(), 1) << "answer and hang up";
    EXPECT_DOUBLE_EQ(queue->volume(), 0.7);

    button("answerButton")->click();
    // Read directly after the click, so the status has to change within the click itself.
    EXPECT_EQ(page->statusText(), "Connecting...");
    ASSERT_TRUE(run([&] { return page->callState() == VoiceCallPage::CallState::listening; }));
    EXPECT_FALSE(queue->looping()) << "the ringtone stopped";
    ASSERT_TRUE(run([&] { return page->callState() == VoiceCallPage::CallState::thinking; }));
    EXPECT_EQ(page->statusText(), "Thinking...");
    EXPECT_LE(buttonsOffCentre(), 1) << "hang up alone";
    mic->setFile(fixture("silence_3s.wav"));

    // The first sentence is heard while the rest of the reply is still on its way.
    ASSERT_TRUE(run([&] { return speaking("Hi there!"); }));
    EXPECT_EQ(page->callState(), VoiceCallPage::CallState::answering);
    // The one message is the person's transcribed words.
    EXPECT_EQ(page->callMessages().size(), 1u) << "the reply is not complete yet";
    EXPECT_TRUE(button("interruptButton")->isVisible());
    EXPECT_LE(buttonsOffCentre(), 1) << "hang up and interrupt";
    // Nothing moves on until the scripted player is told it has finished; each finish lets the
    // next sentence start.
    for (const char* next : {"How are you?", "Bye now."}) {
        player()->finish();
        ASSERT_TRUE(run([&] { return speaking(QString::fromUtf8(next)); })) << next;
    }
    player()->finish();
    ASSERT_TRUE(run([&] { return !lastAssistant().isEmpty(); }));
    EXPECT_EQ(lastAssistant(), "Hi <pat/>there! How are you? Bye now.") << "pat tags are only left out of speech";
    ASSERT_TRUE(run([&] { return page->callState() == VoiceCallPage::CallState::listening; }));
    EXPECT_EQ(page->callMessages()[0]["content"], "Hello there");
    // Still one after the call went back to listening, so the silence was not sent for
    // transcription.
    EXPECT_EQ(transcriptions, 1);
}

// The model's thinking comes in sentences too, and none of them is spoken or kept in the call.
TEST_F(VoiceCallPageTest, ThinkingIsNeverSpoken) {
    reasoning = true;
    open();
    answerCall();
    ASSERT_TRUE(run([&] { return speaking("Hi there!"); }));
    player()->finish();
    ASSERT_TRUE(run([&] { return speaking("Bye now."); }));
    player()->finish();
    ASSERT_TRUE(run([&] { return !lastAssistant().isEmpty(); }));
    EXPECT_EQ(lastAssistant(), "Hi there! Bye now.");
    // Two answer sentences make two requests. Had the three sentences of thinking been spoken as
    // well, there would be five.
    ASSERT_EQ(spokenRequests.size(), 2);
    for (const QString& body : spokenRequests) {
        // Each searched word comes from the thinking alone, so finding it would show which text
        // leaked into speech.
        EXPECT_FALSE(body.contains(QStringLiteral("回答"))) << body.toStdString();
        EXPECT_FALSE(body.contains(QStringLiteral("问候"))) << body.toStdString();
    }
}

TEST_F(VoiceCallPageTest, InterruptKeepsTheReplyOutOfTheHistory) {
    open();
    answerCall();
    ASSERT_TRUE(run([&] { return speaking("Hi there!"); }));
    // The interrupt must land while the stream is still held, or the test would not cover a reply
    // cut short.
    EXPECT_TRUE(page->isStreamingReply());
    button("interruptButton")->click();
    ASSERT_TRUE(run([&] { return page->callState() == VoiceCallPage::CallState::listening; }));
    EXPECT_EQ(page->currentReplyText(), "");
    // The interrupted reply has let go of its stream before the history is read.
    ASSERT_TRUE(run([&] { return !page->isStreamingReply(); }));
    EXPECT_EQ(page->callMessages().size(), 1u) << "only the person's words";
    EXPECT_EQ(lastAssistant(), "");
}

TEST_F(VoiceCallPageTest, HangingUpWorksWhileTranscribing) {
    hangTranscription = true;
    open();
    answerCall();
    // The server has counted the request but its answer hangs, which keeps the call in the middle
    // of transcribing.
    ASSERT_TRUE(run([&] { return transcriptions == 1; }));
    EXPECT_TRUE(page->isProcessing());
    EXPECT_TRUE(button("hangupButton")->isEnabled());
    button("hangupButton")->click();
    // Checked without running events, so hanging up must end the call at once and not wait for the
    // hanging request.
    EXPECT_EQ(page->callState(), VoiceCallPage::CallState::ended);
    EXPECT_EQ(page->statusText(), "Call ended");
}

// The streamed request gets a 500, after which the page asks once more with streaming off. The
// toast tells the person about the change.
TEST_F(VoiceCallPageTest, AFailedStreamIsAskedAgainWhole) {
    failStream = true;
    open();
    answerCall();
    ASSERT_TRUE(run([&] { return wholeRequests == 1; }));
    EXPECT_TRUE(toasts.texts.contains("Streaming failed; trying without streaming"))
        << toasts.texts.join(" | ").toStdString();
    ASSERT_TRUE(run([&] { return player() && player()->playing() && player()->file.contains("audio_cache"); }));
    // Already in the history while its speech plays, unlike a streamed reply, which is added once
    // it is complete.
    EXPECT_EQ(lastAssistant(), "All in one reply.");
    EXPECT_EQ(page->currentReplyText(), "") << "a whole reply shows no sentence";
}

TEST_F(VoiceCallPageTest, TheCallFillsInTheKeysTheRecordDoesNotCarry) {
    // The entry's name ends in the id of the API record opened below, and that id is how the key
    // is found.
    env->secureStore().values.insert("api_config/api1", R"({"apiKey":"sk-stored"})");
    // The key is present but empty, which has to count as missing for the stored one to be used.
    open(Json{{"id", "api1"}, {"apiKey", ""}});
    answerCall();
    // The first request of the call is enough, as its authorization header shows which key was
    // filled in.
    ASSERT_TRUE(run([&] { return transcriptions == 1; }));
    EXPECT_EQ(transcriptionAuth, "Bearer sk-stored");
}

TEST_F(VoiceCallPageTest, WithoutDevicesEachMissingOneIsNamedOnceInBothLanguages) {
    const struct {
        const char* language;
        QString noOutput, noMicrophone;
    } languages[] = {{"en", "No audio output device", "No microphone found"},
                     {"zh", "没有音频输出设备", "未找到麦克风"}};
    for (const auto& l : languages) {
        SCOPED_TRACE(l.language);
        QCoro::waitFor(LocaleService::instance().setLocale(QString::fromLatin1(l.language)));
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
        // Emptied for each language, so the counts further down cover one round.
        toasts.texts.clear();
        players->outputDevice = true;
        mic->inputDevice = true;
        // Both checks must pass once with the devices present before they are taken away. The
        // second round expects its notices anew, although the first has already given them.
        ASSERT_TRUE(AudioDeviceNotice::outputReady() && AudioDeviceNotice::microphoneReady());
        players->outputDevice = false;
        mic->inputDevice = false;

        // The ringtone has nothing to ring on: the call says so instead of waiting in silence.
        open();
        ASSERT_TRUE(run([&] { return toasts.texts.contains(l.noOutput); })) << toasts.texts.join(" | ").toStdString();
        // The player may be null here, because with no output there need not be one at all.
        EXPECT_FALSE(player() && player()->playing());
        button("answerButton")->click();
        ASSERT_TRUE(run([&] { return page->statusText() == l.noMicrophone; })) << page->statusText().toStdString();
        EXPECT_TRUE(toasts.texts.contains(l.noMicrophone));

        // Further attempts, reading aloud among them, add no second word.
        const auto speech = SpeechService::create(&env->stores().preferences(), clock);
        // Reading aloud goes through a different service, which shows that the single notice is
        // shared and not kept by each caller.
        QCoro::waitFor(speech->speak(QStringLiteral("Hello"), api({{"speechModel", "tts-1"}}), Json::object(), {}));
        EXPECT_FALSE(AudioDeviceNotice::outputReady());
        EXPECT_FALSE(AudioDeviceNotice::microphoneReady());
        // Exactly one, although the ringtone, the speech attempt and the direct check above each
        // met the missing output.
        EXPECT_EQ(toasts.texts.count(l.noOutput), 1) << toasts.texts.join(" | ").toStdString();
        EXPECT_EQ(toasts.texts.count(l.noMicrophone), 1);
        EXPECT_FALSE(player() && player()->playing()) << "nothing was synthesised or played";
        // Closed before the next round brings the devices back, so this call cannot react to them.
        page.reset();
    }
    // The second round leaves the singletons in Chinese, and other tests here compare English
    // texts.
    QCoro::waitFor(LocaleService::instance().setLocale(QStringLiteral("en")));
    QCoro::waitFor(GlobalLocalizationService::instance().initialize());
}

// The detector factory throws as it would when the runtime library cannot be loaded. The page has
// to catch that and report it on the status line instead of letting it escape.
TEST_F(VoiceCallPageTest, WithoutTheRuntimeTheCallSaysSo) {
    const Json record{{"role", Json{{"name", "Mia"}}}};
    VoiceCallPage::Setup setup{record, api(), env->context().chat().stores, clock};
    setup.audio = queue.get();
    setup.makeDetector = []() -> std::unique_ptr<SileroVad> {
        throw std::runtime_error("symbol not found: OrtGetApiBase");
    };
    // A local page, never shown and given no events, so the message must be set by the
    // constructor. It is destroyed at the end of the test, before TearDown releases the queue it
    // points to.
    VoiceCallPage call(std::move(setup));
    EXPECT_EQ(call.statusText(), "VAD voice detection is not available in the current environment");
}

}  // namespace
