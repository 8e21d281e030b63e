/*
 * Drives a group chat room end to end against real stores, with a scripted model or a loopback
 * server giving the replies. The fixture saves a chat record, builds the room from it, and mirrors
 * the page's input field by listening to the room's signals. Tests queue one scripted reply per
 * role they expect to be asked, send a text, then compare the stored messages, the recorded row
 * writes, the notices and the input field. Replies are used up in the order they were queued, so
 * the queue order must match the order in which the roles answer.
 */
#include "chat/group/group_chat_room.h"
#include "ai/ai_service_factory.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "support/ai_test_support.h"
#include "support/turn_fixture.h"

#include <gtest/gtest.h>

using namespace vorel;

namespace {

// The person's side: every notice in order, questions answered as scripted.
struct NoticeHost : test::RecordingHost {
    QStringList notices;
    // Keeps only the text, in order of arrival, then passes the call on so that the base host
    // still handles the notice as usual.
    void notify(Notice kind, const QString& text, const QString& actionLabel) override {
        notices << text;
        RecordingHost::notify(kind, text, actionLabel);
    }
};

// A group chat of Anna, Bob and Cleo over the real stores, its roles answered by a scripted model.
class GroupRoomTest : public test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The recording store must be in place before a room is opened, because writesTo and the
        // delete counts read what it has recorded.
        rows = std::make_shared<test::RecordingRowStore>(env->documentsPath() + "/vorel_test.db");
        env->useChatRows(rows);
        toastHost = std::make_unique<QWidget>();
        // The presenter is built on toastHost, so TearDown releases that widget only after the
        // room is closed and the detached work has ended.
        ToastUtils::setPresenter(new ToastMessenger(toastHost.get()));
        ToastUtils::clearSnackBars();
        index = std::make_shared<test::RecordingIndex>();
        // The factory hands out the same index on every call, so updates from any message manager
        // gather in one list that the test can read.
        env->messages().setIndexFactory([idx = index] { return idx; });
        service = std::make_shared<test::ScriptedAIService>();
    }
    void TearDown() override {
        // Closing a room can leave work running, such as the removal of empty replies. The wait
        // therefore comes after closeRoom and before the environment is torn down.
        closeRoom();
        EXPECT_TRUE(test::waitForDetachedWork());
        toastHost.reset();
        AppTest::TearDown();
    }

    // Saves a record and opens a room on it. Keys in extra replace whole top-level values, so
    // passing an empty roles array leaves no roles at all. A test that opens a second room passes
    // another id to get a separate chat.
    void open(Json extra = Json::object()) {
        Json record = Json::parse(R"({"id": "g1", "title": "Room", "is_group_chat": true,
            "created_at": "2024-05-01T10:00:00.000", "updated_at": "2024-05-01T10:00:00.000",
            "roles": [{"id": "r1", "name": "Anna", "avatar": "/a.png"}, {"id": "r2", "name": "Bob"},
                      {"id": "r3", "name": "Cleo"}],
            "api": {"id": "api1", "name": "Test", "chatModel": "m1"}})");
        for (auto it = extra.begin(); it != extra.end(); ++it) record[it.key()] = it.value();
        QCoro::waitFor(env->stores().chats().saveChatMetaData(record));
        // The service factory ignores the configuration it is given and copies service and wire at
        // this moment. A test that wants wire used has to set it before calling open().
        room = std::make_shared<GroupChatRoom>(
            record, env->chat(), [s = service, other = wire](const Json&) -> std::shared_ptr<AIService> {
                return other ? other : std::shared_ptr<AIService>(s);
            });
        room->setHost(&host);
        QObject::connect(room.get(), &GroupChatRoom::inputTaken, [this] { input.clear(); });
        // Returned text goes ahead of anything typed since: "all of you" coming back while the
        // field holds "more" gives "all of you", a line with ---, then "more".
        QObject::connect(room.get(), &GroupChatRoom::textReturned, [this](const QString& text) {
            input = input.isEmpty() ? text : text + QStringLiteral("\n---\n") + input;
        });
        QCoro::waitFor(room->start());
        QCoro::waitFor(room->loadMessages());
        room->manager().setPersistentMemoryEnabled(true);
    }
    // Does nothing when no room is open, so a test may close its room itself and TearDown can
    // still call this.
    void closeRoom() {
        if (!room) return;
        room->close();
        room.reset();
    }
    // Fills the input field first, as typing would. An empty field afterwards then shows that the
    // room took the text and did not return it.
    void send(const QString& text) {
        input = text;
        QCoro::waitFor(room->send(text));
    }
    Json stored() { return QCoro::waitFor(room->manager().getAllMessages()); }
    // (role or sender, content) of every stored message.
    QStringList storedLines() {
        QStringList out;
        for (const Json& m : stored())
            out << jsonText(m, "sender", jsonText(m, "role")) + u'=' + jsonText(m, "content");
        return out;
    }
    // Lists the content writes of one message in the order they reached the row store, which makes
    // the intermediate saves of a stream visible.
    QStringList writesTo(const QString& id) const {
        QStringList out;
        for (const auto& w : rows->contentWrites)
            if (w.messageId == id) out << w.content;
        return out;
    }

    std::shared_ptr<test::RecordingRowStore> rows;
    std::shared_ptr<test::RecordingIndex> index;
    std::shared_ptr<test::ScriptedAIService> service;
    std::shared_ptr<AIService> wire;  // when set, the roles are answered by this service instead
    std::shared_ptr<GroupChatRoom> room;
    std::unique_ptr<QWidget> toastHost;
    NoticeHost host;
    // Stands in for the page's input field: send() fills it, inputTaken empties it and
    // textReturned puts text back.
    QString input;
};

TEST_F(GroupRoomTest, MentionedRolesAnswerInTurnEachSeeingTheEarlierReplies) {
    open();
    // The model repeats its own speaker label here. The stored reply is "Hi there", so the label
    // is removed before the text is kept.
    service->queue({"【Anna】: Hi ", "there"});
    service->queue({"Yo"});
    send(QStringLiteral("@Anna hello @Bob"));
    EXPECT_EQ(storedLines(),
              QStringList({"user=@Anna hello @Bob", "Anna=Hi there", "Bob=Yo"}));
    ASSERT_EQ(service->requests.size(), 2);  // Cleo stays silent
    EXPECT_EQ(service->requests[0].model, QStringLiteral("m1"));
    const AIChatRequest& bob = service->requests[1];
    // Each request ends with a cue naming the role that is to speak. The history comes just before
    // it, which is why Anna's reply is looked for in the second-to-last message.
    EXPECT_EQ(bob.messages.back().content, QStringLiteral("【Bob】: "));
    EXPECT_TRUE(bob.messages[bob.messages.size() - 2].content.contains(QStringLiteral("【Anna（assistant）】: Hi there")));
    EXPECT_EQ(jsonText(room->lastContext().back(), "content"), QStringLiteral("【Bob】: "));
    // The chat list shows the newest reply, so Bob's answer has replaced Anna's by the time the
    // turn ends.
    EXPECT_EQ(jsonText(room->record(), "last_message"), QStringLiteral("Yo"));
    EXPECT_EQ(jsonText(stored()[1], "sender_avatar"), QStringLiteral("/a.png"));
    EXPECT_TRUE(input.isEmpty());
    EXPECT_FALSE(room->isLoading());
    EXPECT_FALSE(room->isRequesting());
}

TEST_F(GroupRoomTest, StreamedRepliesAreWrittenAtMultiplesOfThreeThenWholeWithTheIndex) {
    open();
    // The text grows to 1, 3, 6 and 7 characters. It is written at 3 and 6, the lengths divisible
    // by three, and once more at the end with all 7.
    service->queue({"a", "bc", "def", "g"});
    // An error about a skipped chunk does not make the reply fail: the pieces that did arrive are
    // stored in full.
    service->replies.back().skippedError = QStringLiteral("a chunk that could not be read");
    send(QStringLiteral("@Anna go"));
    const QString id = jsonText(stored()[1], "id");
    EXPECT_EQ(writesTo(id), QStringList({"abc", "abcdef", "abcdefg"}));
    QStringList indexed;
    // The index sees only the finished text. The partial writes at 3 and 6 characters must not
    // reach it.
    for (const auto& u : index->updates)
        if (u.first == id) indexed << u.second;
    EXPECT_EQ(indexed, QStringList({"abcdefg"}));
}

// A server that streams its model's reasoning: the reply keeps it as thinking, the next role's
// context and the chat list's last message leave it out.
TEST_F(GroupRoomTest, AReasoningServersThinkingIsKeptAsThinkingAndNotHandedOn) {
    test::LoopbackHttpServer server;
    int asked = 0;
    server.setHandler([&asked](const test::LoopbackHttpServer::Request&) {
        // Builds one server-sent event holding a single choice. The key decides whether the piece
        // counts as reasoning or as answer text.
        const auto delta = [](const char* key, const char* text) {
            return "data: " + QByteArray::fromStdString(Json{{"choices", Json::array({{{"index", 0},
                {"delta", {{key, text}}}}})}}.dump()) + "\n\n";
        };
        // The roles are asked one after another, so the first request is Anna's and the second is
        // Bob's.
        if (++asked == 1)
            return test::LoopbackHttpServer::Response::sse({delta("reasoning_content", "Greet "),
                                                            delta("reasoning_content", "warmly."),
                                                            delta("content", "Hi "), delta("content", "there"),
                                                            "data: [DONE]\n\n"});
        return test::LoopbackHttpServer::Response::sse({delta("content", "Yo"), "data: [DONE]\n\n"});
    });
    // A real service is created here, so the turn passes through actual HTTP and stream parsing.
    // It must be assigned before open(), which copies wire into the room's factory.
    wire = AIServiceFactory::createChatService(
        Json{{"apiSpec", "openai"}, {"apiKey", "k"}, {"apiBaseUrl", toStd(server.url("/v1"))}, {"chatModel", "m1"}});
    open();
    send(QStringLiteral("@Anna hello @Bob"));
    // The two reasoning pieces are joined into one think block placed ahead of the answer text.
    EXPECT_EQ(storedLines(), QStringList({"user=@Anna hello @Bob", "Anna=<think>Greet warmly.</think>Hi there", "Bob=Yo"}));
    ASSERT_EQ(server.requests().size(), 2);
    // The second request body is what Bob's model receives. It must carry Anna's answer but none
    // of her reasoning.
    const QString toBob = QString::fromUtf8(server.requests()[1].body);
    EXPECT_TRUE(toBob.contains(QStringLiteral("Hi there"))) << toBob.toStdString();
    EXPECT_FALSE(toBob.contains(QStringLiteral("Greet"))) << toBob.toStdString();
    EXPECT_EQ(jsonText(room->record(), "last_message"), QStringLiteral("Yo"));
}

TEST_F(GroupRoomTest, FailuresOfOneRoleLeaveTheOthersAnswering) {
    open();
    service->queue({"", ""});                       // Anna: nothing but empty pieces
    service->queue({"half"}, QStringLiteral("boom"));  // Bob: a fatal error
    service->queue({"Fine"});                       // Cleo
    // Without a mention all three roles are asked, in the order of the record, so the three queued
    // replies go to Anna, Bob and Cleo.
    send(QStringLiteral("hello"));
    EXPECT_EQ(storedLines(), QStringList({"user=hello", "Cleo=Fine"}));
    // One delete for Anna's empty reply and one for Bob's. Bob's "half" is dropped too, because
    // his stream ended in a fatal error.
    EXPECT_EQ(rows->deletes.size(), 2);
    // One answer is enough for the turn to count, so the text is not returned to the input field.
    EXPECT_TRUE(input.isEmpty());

    // The first send has already produced notices. Clearing them lets the next comparison cover
    // the second send alone.
    host.notices.clear();
    service->queue({}, QStringLiteral("down"));
    service->queue({"ok"});
    send(QStringLiteral("@Anna @Bob again"));
    EXPECT_EQ(host.notices, QStringList({"Get Anna response failed: down"}));
    EXPECT_EQ(storedLines().last(), QStringLiteral("Bob=ok"));
}

TEST_F(GroupRoomTest, EmptyStreamRemovesThePlaceholderAndNamesTheCause) {
    open();
    service->queue({"", ""});
    service->queue({"ok"});
    send(QStringLiteral("@Anna @Bob hi"));
    // A stream that ends normally but carries only empty pieces is reported like a failure, with a
    // cause of its own, and Bob is still asked afterwards.
    EXPECT_EQ(host.notices, QStringList({"Get Anna response failed: The streamed answer brought no content"}));
    EXPECT_EQ(storedLines(), QStringList({"user=@Anna @Bob hi", "Bob=ok"}));
}

TEST_F(GroupRoomTest, WhenEveryRoleFailsTheTextReturnsAheadOfWhatWasTypedMeanwhile) {
    open();
    service->queue({}, QStringLiteral("x"));
    service->queue({}, QStringLiteral("y"));
    service->queue({}, QStringLiteral("z"));
    // Plays a person typing during the request. The check for an empty field holds this back until
    // inputTaken has cleared the sent text, and it also keeps "more" from being set twice.
    QObject::connect(room.get(), &GroupChatRoom::stateChanged, [this] {
        if (room->isRequesting() && input.isEmpty()) input = QStringLiteral("more");
    });
    send(QStringLiteral("  all of you  "));
    // The text comes back trimmed, without the spaces it was sent with.
    EXPECT_EQ(input, QStringLiteral("all of you\n---\nmore"));
    // The user message is removed as well. Since its text is back in the input field, keeping it
    // would duplicate it on the next send.
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(host.notices.last(), QStringLiteral("No role answered: check the settings or the network"));
    // Three notices come from the roles and one closes the turn.
    EXPECT_EQ(host.notices.size(), 4);

    // A room without roles restores the same way; without an API every role fails.
    closeRoom();
    // The typing handler was connected to the closed room, so nothing is typed here and the field
    // holds the returned text alone.
    open(Json{{"roles", Json::array()}, {"id", "g2"}});
    send(QStringLiteral("anyone?"));
    EXPECT_EQ(input, QStringLiteral("anyone?"));
}

TEST_F(GroupRoomTest, RegenerateAsksAgainOnlyTheRolesOfTheLastMessage) {
    open();
    // In this test choice 1 confirms the question and choice 0 cancels it.
    host.answerChoice = [](const ChatSessionHost::Question&) { return 1; };
    service->queue({"first"});
    send(QStringLiteral("@Bob hi"));
    // Only one reply is queued, because the last user message mentions Bob alone. His new reply
    // takes the place of the old one.
    service->queue({"second"});
    QCoro::waitFor(room->regenerate());
    EXPECT_EQ(storedLines(), QStringList({"user=@Bob hi", "Bob=second"}));
    EXPECT_EQ(host.questions.size(), 1);

    // Cancelled: nothing happens.
    host.answerChoice = [](const ChatSessionHost::Question&) { return 0; };
    QCoro::waitFor(room->regenerate());
    // The count is still two, one request for the send and one for the confirmed regeneration, so
    // cancelling has asked no model.
    EXPECT_EQ(service->requests.size(), 2);

    // No reply after the last user message: a warning, and the message stays.
    host.answerChoice = [](const ChatSessionHost::Question&) { return 1; };
    QCoro::waitFor(room->manager().addMessage(Json{{"role", "user"}, {"content", "alone"}}));
    QCoro::waitFor(room->regenerate());
    EXPECT_EQ(host.notices.last(), QStringLiteral("There is no reply to regenerate"));
    // The user message, Bob's second reply and "alone" are all still there: the refusal has
    // removed nothing.
    EXPECT_EQ(stored().size(), 3u);
}

TEST_F(GroupRoomTest, ClosingMidStreamKeepsTheUserMessageAndWhatWasStored) {
    open();
    service->queue({"Anna here"});
    service->replies.push_back({{"Bo", "b"}, {}, true});  // Bob's stream holds before its end
    service->queue({"Cleo"});
    auto sending = std::make_shared<bool>(false);
    // The room and the flag are passed as parameters because a coroutine copies those into its
    // frame. Captures would live in the temporary lambda, which is gone before the coroutine
    // resumes.
    [](std::shared_ptr<GroupChatRoom> r, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        co_await r->send(QStringLiteral("everyone"));
        *done = true;
    }(room, sending);
    // "Bo" and "b" make three characters, a length at which the partial text is written. The store
    // therefore shows "Bob" while the stream is still held open.
    ASSERT_TRUE(test::waitUntil([&] { return storedLines().contains(QStringLiteral("Bob=Bob")); }));
    closeRoom();
    // The interrupted send must still run to its end. Closing may not leave its coroutine waiting
    // on a stream that never finishes.
    ASSERT_TRUE(test::waitUntil([&] { return *sending; }));
    ASSERT_TRUE(test::waitForDetachedWork());
    EXPECT_TRUE(service->lastStreamCancelled());
    EXPECT_EQ(service->requests.size(), 2);  // Cleo never started
    // The room is gone by now, so the messages are read through the registry's manager for the
    // chat id.
    Json messages = QCoro::waitFor(env->chat().messages->instance(QStringLiteral("g1"))->getAllMessages());
    QStringList lines;
    for (const Json& m : messages) lines << jsonText(m, "sender", jsonText(m, "role")) + u'=' + jsonText(m, "content");
    EXPECT_EQ(lines, QStringList({"user=everyone", "Anna=Anna here", "Bob=Bob"}));
}

TEST_F(GroupRoomTest, ClosingRemovesEmptyRepliesLeftBehind) {
    open();
    QCoro::waitFor(room->manager().addMessage(Json{{"role", "user"}, {"content", ""}}));
    QCoro::waitFor(room->manager().addMessage(Json{{"role", "assistant"}, {"sender", "Anna"}, {"content", ""}}));
    QCoro::waitFor(room->manager().addMessage(Json{{"role", "assistant"}, {"sender", "Bob"}, {"content", "kept"}}));
    closeRoom();
    ASSERT_TRUE(test::waitForDetachedWork());
    const Json messages = QCoro::waitFor(env->chat().messages->instance(QStringLiteral("g1"))->getAllMessages());
    // Only Anna's empty reply is removed. The user message is empty as well but stays, since the
    // clean-up concerns replies.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(jsonText(messages[0], "role"), QStringLiteral("user"));
}

TEST_F(GroupRoomTest, RecordDefaultsBudgetsAndSettings) {
    // Streaming: enable_streaming, else what the new-conversation dialog writes, else on.
    EXPECT_TRUE(GroupChatRoom::streamingOf(Json::object()));
    EXPECT_FALSE(GroupChatRoom::streamingOf(Json{{"stream_enabled", false}}));
    EXPECT_TRUE(GroupChatRoom::streamingOf(Json{{"stream_enabled", false}, {"enable_streaming", true}}));
    // Background by the millisecond; empty backgrounds never chosen; only group chats.
    const Json rec = Json::parse(R"({"is_group_chat": true,
        "roles": [{"background": "/a.jpg"}, {"background": ""}, {"background": "/b.jpg"}]})");
    // Two pictures are left once the empty one is skipped, so the time picks by its remainder:
    // 1000 % 2 = 0 gives the first and 1001 % 2 = 1 the second.
    EXPECT_EQ(GroupChatRoom::pickBackground(rec, 1000), QStringLiteral("/a.jpg"));
    EXPECT_EQ(GroupChatRoom::pickBackground(rec, 1001), QStringLiteral("/b.jpg"));
    Json single = rec;
    single["is_group_chat"] = false;
    EXPECT_EQ(GroupChatRoom::pickBackground(single, 1000), QString());
    // A roles value that is not an array gives no background instead of an error.
    EXPECT_EQ(GroupChatRoom::pickBackground(Json{{"is_group_chat", true}, {"roles", "x"}}, 0), QString());

    open();
    EXPECT_EQ(room->historyCount(), 20);
    EXPECT_EQ(room->maxTokens(), 20000);
    EXPECT_DOUBLE_EQ(room->backgroundOpacity(), 1.0);  // a missing opacity shows the picture
    closeRoom();
    // The same defaults are halved for a chat that is not marked as a group chat. The new id keeps
    // this record apart from g1.
    open(Json{{"is_group_chat", false}, {"id", "g3"}});
    EXPECT_EQ(room->historyCount(), 10);
    EXPECT_EQ(room->maxTokens(), 10000);

    // Save writes the screen settings and a trimmed prompt; the API enters without its key.
    room->chooseApi(Json{{"id", "api2"}, {"name", "Other"}, {"apiKey", "sk-secret"}, {"chatModel", "m2"}});
    room->chooseMask(Json{{"id", "m1"}, {"name", "Max"}});
    QCoro::waitFor(room->saveSettings({3.0, 0.7, false, QStringLiteral("  be brief  ")}));
    const Json saved = QCoro::waitFor(env->stores().chats().getChatRecord(QStringLiteral("g3"), false));
    // The fallback values in these checks differ from the expected ones, so a key that was never
    // saved fails the test instead of passing by default.
    EXPECT_DOUBLE_EQ(saved.value("background_blur", 0.0), 3.0);
    EXPECT_DOUBLE_EQ(saved.value("background_opacity", 0.0), 0.7);
    EXPECT_EQ(saved.value("enable_streaming", true), false);
    EXPECT_DOUBLE_EQ(saved.value("chat_display_ratio", 0.0), 100.0);
    EXPECT_EQ(jsonText(saved, "system_prompt"), QStringLiteral("be brief"));
    EXPECT_EQ(jsonText(saved["api"], "chatModel"), QStringLiteral("m2"));
    EXPECT_EQ(jsonText(saved["api"], "apiKey"), QString());
    EXPECT_EQ(jsonText(saved["mask"], "name"), QStringLiteral("Max"));

    room->saveHistorySettings(5, 5000);
    // The history limits are read back from the preferences store, not from the chat's record.
    EXPECT_EQ(env->stores().preferences().getGroupChatHistoryCount(), 5);
    EXPECT_EQ(env->stores().preferences().getGroupChatMaxTokens(), 5000);
}

TEST_F(GroupRoomTest, EditDeleteAndResetKeepTheRecord) {
    open();
    service->queue({"one"});
    send(QStringLiteral("@Anna hi"));
    const Json reply = stored()[1];
    // An edit to blank text is ignored. The next one is trimmed, so only "changed" is stored.
    QCoro::waitFor(room->editMessage(reply, QStringLiteral("   ")));
    QCoro::waitFor(room->editMessage(reply, QStringLiteral(" changed ")));
    EXPECT_EQ(storedLines(), QStringList({"user=@Anna hi", "Anna=changed"}));
    EXPECT_FALSE(QCoro::waitFor(room->deleteMessage(Json{{"content", "no id"}})));
    // The reply passed in is a copy taken before the edit and still names the right message. A
    // message without an id is refused.
    EXPECT_TRUE(QCoro::waitFor(room->deleteMessage(reply)));
    // With the reply gone, the last message falls back to the newest one left, the user's.
    EXPECT_EQ(jsonText(room->record(), "last_message"), QStringLiteral("@Anna hi"));
    QCoro::waitFor(room->resetMessages());
    EXPECT_TRUE(stored().empty());
    const Json saved = QCoro::waitFor(env->stores().chats().getChatRecord(QStringLiteral("g1"), false));
    // Resetting empties the conversation but leaves the chat record with its three roles.
    EXPECT_EQ(saved["roles"].size(), 3u);
}

TEST_F(GroupRoomTest, OlderPagesComeBeforeTheWindow) {
    // Set before the room is opened, so that its first window already uses pages of 50.
    env->stores().preferences().setChatMessagePageSize(50);
    open();
    for (int i = 0; i < 120; ++i)
        QCoro::waitFor(room->manager().addMessage(
            Json{{"role", i % 2 ? "assistant" : "user"}, {"sender", "Anna"}, {"content", "m" + std::to_string(i)}}));
    QCoro::waitFor(room->manager().refreshMessages());
    // Of m0 to m119 the window first holds the newest 50, m70 to m119. One older page brings it
    // back to m20, and the second finds only 20 more, which reaches the start.
    ASSERT_EQ(room->messages().size(), 50u);
    EXPECT_TRUE(room->hasMore());
    EXPECT_TRUE(QCoro::waitFor(room->loadMore()));
    EXPECT_EQ(room->messages().size(), 100u);
    EXPECT_EQ(jsonText(room->messages()[0], "content"), QStringLiteral("m20"));
    EXPECT_TRUE(QCoro::waitFor(room->loadMore()));
    EXPECT_EQ(room->messages().size(), 120u);
    EXPECT_FALSE(room->hasMore());
}

}  // namespace
