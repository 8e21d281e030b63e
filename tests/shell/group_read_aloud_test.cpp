/*
 * Reads group chat messages aloud by clicking a role's name tag, and checks what is requested,
 * what is played and when it stops. The fixture sets up a navigator in a plain window, a loopback
 * server that answers as the speech endpoint, and fake players that record their state. Each test
 * saves a room's record, seeds one message through a temporary room, releases the message managers
 * and then opens the room page as the application does. The record carries the server's address
 * and the role's voice, so the request the server receives can be compared with it. The players
 * have to be registered before a tag is clicked.
 */
#include "chat/group/group_chat_room.h"
#include "chat/ui/group/chat_room_page.h"
#include "chat/ui/group/group_chat_bubble.h"
#include "chat/ui/group/group_chat_message_list.h"
#include "core/ui/app_navigator.h"
#include "platform/plugin_registry.h"
#include "shell/app_context.h"
#include "shell/area_wiring.h"
#include "storage/message_manager.h"
#include "storage/message_manager_registry.h"
#include "storage/path_utils.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "core/toast_utils.h"
#include "support/fake_audio_player.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace vorel;
using test::waitUntil;

namespace {

// A group room opened the way the chat list opens it, with the speech endpoint on a loopback
// server and scripted players in place of the sound card.
class GroupReadAloudTest : public test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        QCoro::waitFor(PathUtils::init());
        players = std::make_shared<test::FakeAudioPlayerFactory>();
        pluginRegistry().add<AudioPlayerFactory>(players);
        // Every request gets the same short audio answer of 205 bytes. The explicit length 5 is
        // needed because the first literal ends in a zero byte, at which a plain conversion from a
        // C string would stop.
        server.setHandler([](const test::LoopbackHttpServer::Request&) {
            return test::LoopbackHttpServer::Response::text(QByteArray("ID3\x03\x00", 5) + QByteArray(200, '\x11'), 200,
                                                            "audio/mpeg");
        });
        window = std::make_unique<QWidget>();
        window->resize(400, 800);
        nav = new AppNavigator(window.get());
        nav->resize(window->size());
        // A bare label serves as the bottom page, so that the room is pushed on top of something
        // and can be popped again.
        nav->registerRoute(QStringLiteral("/"), [](const QVariant&) -> QWidget* { return new QLabel("home"); });
        nav->pushNamed(QStringLiteral("/"));
        env->context().setNavigator(nav);
        window->show();
    }
    void TearDown() override {
        // The window goes first and takes the pages with it. What they left running is then
        // awaited while the player factory and the paths are still in place, and only after that
        // are these removed and the base fixture taken down.
        window.reset();
        EXPECT_TRUE(test::waitForDetachedWork());
        pluginRegistry().add<AudioPlayerFactory>(std::shared_ptr<AudioPlayerFactory>());
        PathUtils::reset();
        AppTest::TearDown();
    }

    test::LoopbackHttpServer server;
    std::shared_ptr<test::FakeAudioPlayerFactory> players;
    std::unique_ptr<QWidget> window;
    AppNavigator* nav = nullptr;
};

// The voice tag of a speaking role reads that role's message with the room's speech model and
// the role's voice; leaving the room silences it.
TEST_F(GroupReadAloudTest, TappingAVoiceTagReadsTheMessageAndLeavingTheRoomStopsIt) {
    // The expected request is derived from this record: "voice=anna" in the role's language_params
    // becomes the voice "anna", and speechModel becomes the model. Bob has no voice, and his entry
    // makes the room a group of two.
    const Json record = {
        {"id", "g1"},
        {"title", "Painters"},
        {"is_group_chat", true},
        {"created_at", "2024-05-01T10:00:00.000"},
        {"updated_at", "2024-05-01T10:00:00.000"},
        {"roles", Json::array({Json{{"name", "Anna"}, {"language_params", "voice=anna"}}, Json{{"name", "Bob"}}})},
        {"api",
         {{"id", "api1"},
          {"chatModel", "m1"},
          {"speechModel", "tts-1"},
          {"apiBaseUrl", server.url(QStringLiteral("/v1")).toStdString()},
          {"apiKey", "sk-room"}}}};
    QCoro::waitFor(env->stores().chats().saveChatMetaData(record));
    {
        // The seeding room lives only in this block, so it is gone before the page opens the same
        // chat. Together with releaseAll() below, this has the page start from the stored message
        // and not from a room still in use.
        GroupChatRoom seed(record, env->chat());
        QCoro::waitFor(seed.manager().addMessage(
            Json{{"role", "assistant"}, {"sender", "Anna"}, {"content", "Light is everything."}}));
    }
    env->messages().releaseAll();

    openChatRoom(env->context(), record, false);
    auto* page = qobject_cast<ChatRoomPage*>(nav->currentPage());
    ASSERT_NE(page, nullptr);
    QWidget* tag = nullptr;
    // Bubbles appear once the history is read, so the list is searched on every poll. The bubble
    // is recognised by its message text, and its tag must be visible before it can be clicked.
    ASSERT_TRUE(waitUntil([&] {
        for (auto* bubble : page->messageList()->findChildren<GroupChatBubble*>())
            if (jsonText(bubble->args().message, "content") == QStringLiteral("Light is everything."))
                tag = bubble->findChild<QWidget*>(QStringLiteral("nameTag"));
        return tag && tag->isVisible();
    }));

    QTest::mouseClick(tag, Qt::LeftButton);
    // There is no last player until the audio has arrived and playback begins, hence the null
    // check before asking whether it plays.
    ASSERT_TRUE(waitUntil([&] { return players->last() && players->last()->playing(); }));
    // One tap costs exactly one request. The assertion also makes front() on the next line valid.
    ASSERT_EQ(server.requests().size(), 1);
    const Json body = *parseJson(server.requests().front().body);
    EXPECT_EQ(jsonText(body, "input"), QStringLiteral("Light is everything."));
    EXPECT_EQ(jsonText(body, "model"), QStringLiteral("tts-1"));
    EXPECT_EQ(jsonText(body, "voice"), QStringLiteral("anna"));

    // Both objects may be deleted by leaving the room, so they are watched through QPointer, which
    // turns null when its object is destroyed.
    QPointer<test::FakeAudioPlayer> player = players->last();
    QPointer<ChatRoomPage> room = page;
    ASSERT_TRUE(nav->pop());
    // The popped page goes on the next deferred delete, which a nested wait never delivers.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(room.isNull());
    // Either outcome counts as silence: the player was destroyed along with the room, or it still
    // exists but was told to stop and no longer plays.
    ASSERT_TRUE(waitUntil([&] { return !player || (player->stopCalls > 0 && !player->playing()); }))
        << "the reading ends with the room";
}

// Without a sound device, every tap on a voice tag says so: the person asked for sound and would
// otherwise hear nothing and see nothing.
TEST_F(GroupReadAloudTest, EveryTapWithoutASoundDeviceSaysThatThereIsNone) {
    players->outputDevice = false;
    const Json record = {{"id", "g2"},
                         {"title", "Quiet"},
                         {"is_group_chat", true},
                         {"created_at", "2024-05-01T10:00:00.000"},
                         {"updated_at", "2024-05-01T10:00:00.000"},
                         {"roles", Json::array({Json{{"name", "Anna"}, {"language_params", "voice=anna"}}, Json{{"name", "Bob"}}})},
                         {"api",
                          {{"id", "api1"},
                           {"chatModel", "m1"},
                           {"speechModel", "tts-1"},
                           {"apiBaseUrl", server.url(QStringLiteral("/v1")).toStdString()},
                           {"apiKey", "sk-room"}}}};
    QCoro::waitFor(env->stores().chats().saveChatMetaData(record));
    {
        GroupChatRoom seed(record, env->chat());
        QCoro::waitFor(seed.manager().addMessage(Json{{"role", "assistant"}, {"sender", "Anna"}, {"content", "Hush."}}));
    }
    env->messages().releaseAll();
    openChatRoom(env->context(), record, false);
    auto* page = qobject_cast<ChatRoomPage*>(nav->currentPage());
    ASSERT_NE(page, nullptr);
    QWidget* tag = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto* bubble : page->messageList()->findChildren<GroupChatBubble*>())
            if (jsonText(bubble->args().message, "content") == QStringLiteral("Hush."))
                tag = bubble->findChild<QWidget*>(QStringLiteral("nameTag"));
        return tag && tag->isVisible();
    }));
    for (int tap = 0; tap < 3; ++tap) {
        SCOPED_TRACE(tap);
        // The toast's text is remembered, so without clearing it the second and third tap would
        // pass on the message left by the first.
        ToastUtils::clearSnackBars();
        QTest::mouseClick(tag, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([] { return ToastUtils::rememberedText() == QStringLiteral("No audio output device"); }));
    }
    // Checked after all three taps: the missing device has to be noticed before the speech request
    // is sent, not when the audio is due to be played.
    EXPECT_TRUE(server.requests().isEmpty()) << "no speech is bought for nobody to hear";
}

}  // namespace
