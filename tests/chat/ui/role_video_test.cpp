/*
 * Covers the video behind a chat and the reading aloud that switches it. The first part checks how
 * a role's video entries are chosen and that the widget creates a layer just for the video in use.
 * The second drives the read-aloud toggle with a recorded speech service: a reading asks the
 * session for the talking video, speaks, and then asks for the standing one, also after a failure.
 * Those requests arrive through the session's signal, and the tests compare their order.
 */
#include "support/turn_fixture.h"

#include "chat/ui/detail/read_aloud_toggle.h"
#include "chat/ui/detail/role_video_layers.h"
#include "chat/ui/views/background_video.h"
#include "core/l10n.h"
#include "storage/path_utils.h"

namespace vorel {
namespace {

using test::TurnTest;

TEST(RoleVideos, StandingFallsBackToIdleOnlyWhenMissing) {
    struct Case {
        const char* name;
        Json role;
        QString standing;
        QString talking;
        bool hasVideo;
    };
    // Fallback depends on the standing entry being absent, not on its being empty. With only an
    // idle video that one is used; with an empty standing entry the result stays empty, and
    // without a talking video there is no background at all.
    const Case cases[] = {
        {"no role", Json(), "", "", false},
        {"no videos", Json{{"name", "A"}}, "", "", false},
        {"idle only", Json{{"idle_video", "rel://idle.mp4"}}, "rel://idle.mp4", "", true},
        {"both prefer standing", Json{{"idle_video", "i.mp4"}, {"standing_video", "s.mp4"}}, "s.mp4", "", true},
        {"an empty standing video is not missing", Json{{"idle_video", "i.mp4"}, {"standing_video", ""}}, "", "",
         false},
        {"talking only", Json{{"talking_video", "https://x/t.mp4"}}, "", "https://x/t.mp4", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoleVideoLayers::standingVideo(c.role), c.standing) << c.name;
        EXPECT_EQ(RoleVideoLayers::talkingVideo(c.role), c.talking) << c.name;
        EXPECT_EQ(RoleVideoLayers::hasVideoBackground(c.role), c.hasVideo) << c.name;
    }
}

class RoleVideoLayersTest : public test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        QCoro::waitFor(PathUtils::init());
        layers = std::make_unique<RoleVideoLayers>(VideoCache{});
        layers->resize(320, 480);
    }
    void TearDown() override {
        layers.reset();
        PathUtils::reset();
        AppTest::TearDown();
    }
    std::unique_ptr<RoleVideoLayers> layers;
};

TEST_F(RoleVideoLayersTest, OnlyTheLayerInUseExists) {
    layers->setRole(Json{{"standing_video", "rel://s.mp4"}, {"talking_video", "rel://t.mp4"}}, "rel://bg.png", 0.5);
    ASSERT_NE(layers->standingLayer(), nullptr);
    EXPECT_EQ(layers->talkingLayer(), nullptr);
    // The layer covers the whole widget, which the fixture sized before the role was set.
    EXPECT_EQ(layers->standingLayer()->geometry(), layers->rect());

    layers->switchToTalkingVideo();
    EXPECT_TRUE(layers->isTalking());
    EXPECT_EQ(layers->standingLayer(), nullptr) << "the hidden layer releases its player";
    ASSERT_NE(layers->talkingLayer(), nullptr);

    layers->switchToStandingVideo();
    EXPECT_FALSE(layers->isTalking());
    EXPECT_NE(layers->standingLayer(), nullptr);
    EXPECT_EQ(layers->talkingLayer(), nullptr);

    // Stopping removes the current layer too, and not just the one that is not in use.
    layers->stop();
    EXPECT_EQ(layers->standingLayer(), nullptr);
    EXPECT_EQ(layers->talkingLayer(), nullptr);
}

TEST_F(RoleVideoLayersTest, TalkingOnlyShowsNothingUntilSpeechAndNoTalkingVideoKeepsStanding) {
    // A role with just a talking video has nothing to show at rest, so neither layer exists until
    // the switch to talking.
    layers->setRole(Json{{"talking_video", "rel://t.mp4"}}, QString());
    EXPECT_EQ(layers->standingLayer(), nullptr);
    EXPECT_EQ(layers->talkingLayer(), nullptr);
    layers->switchToTalkingVideo();
    EXPECT_NE(layers->talkingLayer(), nullptr);
    EXPECT_EQ(layers->standingLayer(), nullptr);

    layers->setRole(Json{{"idle_video", "rel://i.mp4"}}, QString());
    // The steps above left the widget talking, so it is put back to standing first. Otherwise the
    // refused switch that follows could not be told from the leftover state.
    layers->switchToStandingVideo();
    layers->switchToTalkingVideo();
    EXPECT_FALSE(layers->isTalking()) << "without a talking video the role keeps standing";
    EXPECT_NE(layers->standingLayer(), nullptr);

    // A null role clears the layer that the earlier role left behind.
    layers->setRole(Json(), QString());
    EXPECT_EQ(layers->standingLayer(), nullptr);
}

class ReadAloudTest : public TurnTest {
protected:
    void SetUp() override {
        TurnTest::SetUp();
        openChat({{"role", {{"name", "Alice"}, {"speech_content_filter", "all"}}}});
        toggle = std::make_unique<ReadAloudToggle>(*session);
        // The session's signal is written down as words, so a test can compare the order of the
        // switches and not just the last state.
        QObject::connect(session.get(), &ChatSession::talkingChanged, &context,
                         [this](bool talking) { switches << (talking ? "talking" : "standing"); });
    }
    // Connects a speech service that records its calls. A non-empty failure makes each reading
    // throw that text; it is captured by value because the parameter is gone by the time a reading
    // starts.
    void attachSpeech(QString failure = {}) {
        ReadAloudToggle::Speech s;
        s.isPlaying = [this](const QString& text) { return text == playing; };
        s.stop = [this]() -> QCoro::Task<void> {
            ++stops;
            playing.clear();
            co_return;
        };
        s.speak = [this, failure](QString text, Json api, Json role, QString filter) -> QCoro::Task<void> {
            // The call is noted before a failure is thrown, so failed readings are recorded too.
            // The parts are text, filter, role name, then the API id directly followed by its key:
            // "hello|all|Alice|api1+sk".
            spoken << text + "|" + filter + "|" + jsonText(role, "name") + "|" + jsonText(api, "id") +
                          jsonText(api, "speechApiKey");
            if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
            co_return;
        };
        toggle->speech = s;
    }
    QObject context;
    QStringList switches;  // the video switches the session asked the screen for
    std::unique_ptr<ReadAloudToggle> toggle;
    QString playing;
    int stops = 0;
    QStringList spoken;
};

TEST_F(ReadAloudTest, WithoutASpeechServiceNothingHappens) {
    // With no speech attached the toggle returns early, before it asks for the talking video;
    // otherwise the role would move its lips in silence.
    QCoro::waitFor(toggle->toggle(Json{{"content", "hello"}}));
    EXPECT_TRUE(switches.isEmpty());
}

TEST_F(ReadAloudTest, ReadsWithTheRoleFilterAndStopsTheMessageBeingRead) {
    attachSpeech();
    // The record's API copy holds no key: the reading gets the session's.
    session->state().apiKeys = Json{{"speechApiKey", "+sk"}};
    QCoro::waitFor(toggle->toggle(Json{{"content", "hello"}}));
    EXPECT_EQ(spoken, QStringList{"hello|all|Alice|api1+sk"});
    // The order matters: talking is asked for before the speech and standing after it has ended.
    EXPECT_EQ(switches, (QStringList{"talking", "standing"}));

    // Marking this text as playing makes the second toggle a stop. No new reading is added and the
    // video goes straight to standing, without passing through talking.
    playing = QStringLiteral("hello");
    switches.clear();
    QCoro::waitFor(toggle->toggle(Json{{"content", "hello"}}));
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(spoken.size(), 1);
    EXPECT_EQ(switches, QStringList{"standing"});
}

TEST_F(ReadAloudTest, AFailureReturnsToStandingAndSaysWhy) {
    // Without a role the name is empty and the filter falls back to "outside_brackets". No key was
    // set on the session either, so the recorded entry ends at "api1".
    state().chatRecord.erase("role");
    attachSpeech(QStringLiteral("no voice model"));
    QCoro::waitFor(toggle->toggle(Json{{"content", "hello"}}));
    EXPECT_EQ(spoken, QStringList{"hello|outside_brackets||api1"});
    // The exception must not escape the toggle or leave the talking video on; its text follows the
    // translated prefix in the toast.
    EXPECT_EQ(switches, (QStringList{"talking", "standing"}));
    const auto toast = ToastUtils::rememberedText();
    ASSERT_TRUE(toast.has_value());
    EXPECT_EQ(*toast, pickText("语音合成失败：", "Speech synthesis failed: ") + "no voice model");
}

}  // namespace
}  // namespace vorel
