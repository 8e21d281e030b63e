#include "chat_detail_fixture.h"

#include "ai/ui/api_config_dialog.h"
#include "chat/session/chat_session.h"
#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/chat_input_box.h"
#include "chat/ui/views/chat_message_list.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "storage/chat_meta_manager.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/role_store.h"
#include "support/agent_wire.h"
#include "support/ai_test_support.h"
#include "support/dialog_answers.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTextEdit>

using namespace vorel;

namespace {

using EndToEndTest = test::ChatPageTest;

// A screenshot of the page under $VOREL_E2E_SHOTS (when set), for a person to look at.
void shoot(QWidget* page, const QString& name) {
    const QString dir = qEnvironmentVariable("VOREL_E2E_SHOTS");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    page->grab().save(dir + "/" + name + ".png");
}

}  // namespace

// A person's path: a configuration of an OpenAI-compatible service, a role, a new chat with it;
// the chat opens, a typed message is sent with Ctrl+Enter, the reply streams in and is stored;
// after a restart the conversation is still there.
TEST_F(EndToEndTest, TypedMessageGetsAStreamedStoredReplyThatSurvivesARestart) {
    test::LoopbackHttpServer server;
    server.setHandler([](const test::LoopbackHttpServer::Request& request) {
        if (!request.path().endsWith("/chat/completions")) return test::LoopbackHttpServer::Response::text("", 404);
        auto response = test::LoopbackHttpServer::Response::sse(
            {sseDelta("Hello, "), sseDelta("traveller. "), sseDelta("The inn is warm tonight."), "data: [DONE]\n\n"});
        response.pauseMs = 40;
        return response;
    });

    const Json api = storeLoopbackApi(server.url("/v1"));
    AppStores& storage = env->stores();
    const Json role = {{"id", "r1"}, {"name", "Innkeeper"}, {"desp", "A friendly innkeeper."}};
    test::storeRoles(storage.roles(), Json::array({role}));
    Json chat = record("e2e");
    chat["title"] = "At the inn";
    chat["api"] = api;
    chat["role"] = role;
    chat["role_play_enabled"] = true;
    QCoro::waitFor(env->chatList().addChatRecord(chat));

    // Opened as the chat list opens it.
    Json opened = QCoro::waitFor(env->chatList().getLatestChatRecord("e2e", false));
    ChatDetailPage* page = openSettled(opened);
    shoot(page, "1-empty-chat");

    QTextEdit* field = page->inputBox()->field();
    field->setFocus();
    QTest::keyClicks(field, "Good evening!");
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(test::waitUntil([page] { return page->state().isRequesting; }));
    shoot(page, "2-reply-streaming");
    ASSERT_TRUE(test::waitUntil([page] { return !page->state().isRequesting; }));
    shoot(page, "3-reply-stored");

    const QString reply = "Hello, traveller. The inn is warm tonight.";
    Json stored = QCoro::waitFor(page->state().messageManager->getAllMessages());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[0], "content"), "Good evening!");
    EXPECT_EQ(jsonText(stored[1], "content"), reply);
    EXPECT_TRUE(field->toPlainText().isEmpty());
    // The request carried the key from the secure store and the role's settings.
    const auto sent = server.lastRequest();
    EXPECT_EQ(sent.header("authorization"), "Bearer sk-local");
    EXPECT_TRUE(QString::fromUtf8(sent.body).contains("A friendly innkeeper."));

    // Restart: every page, manager and preference handle goes and comes back from disk.
    closePage(page);
    env->reopenPreferences();
    opened = QCoro::waitFor(env->chatList().getLatestChatRecord("e2e", false));
    page = openSettled(opened);
    shoot(page, "4-after-restart");
    ASSERT_EQ(page->state().messages().size(), 2u);
    EXPECT_EQ(jsonText(page->state().messages()[1], "content"), reply);
}

// Agent mode as a person sets it up: an API configuration made in the editor with agent mode on, a
// chat with the calculator switched on; the model asks for the calculator, gets 405 back and says
// so; the answer streams in, is stored and is there after a restart.
TEST_F(EndToEndTest, AnAgentModeChatCalculatesWithTheCalculatorTool) {
    test::LoopbackHttpServer server;
    server.setHandler([](const test::LoopbackHttpServer::Request& request) {
        if (!request.path().endsWith("/chat/completions")) return test::LoopbackHttpServer::Response::text("", 404);
        const Json body = parseJson(request.body).value_or(Json());
        const Json& last = body["messages"].back();
        if (last["role"] != "tool") {
            return SSE_CUT(test::openAICallTurn(QStringLiteral("Let me work that out."), QStringLiteral("call_1"),
                                                QStringLiteral("calculator"),
                                                Json{{"operation", "multiply"}, {"a", 15}, {"b", 27}}),
                           16);
        }
        // The answer comes only with the tool's result in hand.
        if (!QString::fromStdString(last["content"].get<std::string>()).contains("405"))
            return test::LoopbackHttpServer::Response::json(R"({"error":{"message":"no result"}})", 400);
        auto response = test::LoopbackHttpServer::Response::sse(
            {test::sseData({{"choices", Json::array({{{"index", 0}, {"delta", {{"content", "15 × 27 "}}}}})}}),
             test::sseData({{"choices", Json::array({{{"index", 0}, {"delta", {{"content", "= 405"}}}}})}}),
             "data: [DONE]\n\n"});
        // Held after its first piece: the streaming bubble is looked at while the reply streams.
        response.holdAfter = 1;
        return response;
    });

    AppStores& storage = env->stores();
    Json saved;
    {
        ApiConfigDialog editor(env->stores().apiConfigs(), std::nullopt, [&saved](const Json& r) { saved = r; });
        editor.resize(420, 860);
        editor.show();
        editor.setField("name", "Agent");
        editor.setField("apiKey", "sk-agent");
        editor.setField("apiBaseUrl", server.url("/v1"));
        editor.setField("chatModel", "tool-model");
        auto* agentMode = editor.findChild<QCheckBox*>("agentMode");
        ASSERT_NE(agentMode, nullptr);
        agentMode->click();
        shoot(&editor, "agent-1-editor");
        editor.handleSubmit();
    }
    ASSERT_EQ(saved["agentMode"], "true");
    ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(storage.apiConfigs(), Json::array({saved}))));

    Json chat = record("agent");
    chat["title"] = "Sums";
    chat["api"] = ApiConfigStore::withoutApiKeys(QCoro::waitFor(storage.apiConfigs().getApiConfigs())[0]);
    chat["enabled_tools"] = {{"calculator", true}};
    QCoro::waitFor(env->chatList().addChatRecord(chat));
    Json opened = QCoro::waitFor(env->chatList().getLatestChatRecord("agent", false));
    ChatDetailPage* page = openSettled(opened);

    QTextEdit* field = page->inputBox()->field();
    field->setFocus();
    QTest::keyClicks(field, "Calculate 15 * 27");
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(test::waitUntil([page] { return page->state().isRequesting; }));
    ASSERT_TRUE(test::waitUntil([page] {
        const auto& shown = page->state().messages();
        const auto text = shown.empty() ? std::nullopt : page->session().streamingText(jsonText(shown.back(), "id"));
        return text && text->contains(QStringLiteral("15 × 27"));
    }));
    // The bubble takes the streamed text at its next frame.
    ASSERT_TRUE(test::waitUntil([page] {
        const auto& shown = page->state().messages();
        const ChatBubble* bubble =
            shown.empty() ? nullptr : page->messageList()->bubbleForMessage(int(shown.size()) - 1);
        return bubble && bubble->textView()->content().contains(QStringLiteral("15 × 27"));
    }));
    shoot(page, "agent-2-streaming");
    ASSERT_TRUE(test::waitUntil([&] { return server.heldStreams() == 1; }));
    server.release();
    ASSERT_TRUE(test::waitUntil([page] { return !page->state().isRequesting; }));
    shoot(page, "agent-3-answered");

    const QString answer = "Let me work that out.\n\n15 × 27 = 405";
    const Json stored = QCoro::waitFor(page->state().messageManager->getAllMessages());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[1], "content"), answer);
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sk-agent");

    closePage(page);
    env->reopenPreferences();
    opened = QCoro::waitFor(env->chatList().getLatestChatRecord("agent", false));
    page = openSettled(opened);
    shoot(page, "agent-4-after-restart");
    ASSERT_EQ(page->state().messages().size(), 2u);
    EXPECT_EQ(jsonText(page->state().messages()[1], "content"), answer);
}

// The path a person repeats all day, several times over one chat: open, a question stopped while its
// reply streams, the question asked again, a streamed reply, regenerate it, delete it, idle, close.
// Everything a turn leaves running (stores, indexes, token counts on pooled threads, a stream being
// cut) meets the page closing; the sanitizer builds run this same path, and with
// VOREL_PATH_LOOP_MINUTES set it goes round for that many minutes.
TEST_F(EndToEndTest, SendStreamRegenerateDeleteIdleAndCloseAgainAndAgain) {
    test::LoopbackHttpServer server;
    int replies = 0;
    int stopped = 0;
    server.setHandler([&replies, &stopped](const test::LoopbackHttpServer::Request& request) {
        if (!request.path().endsWith("/chat/completions")) return test::LoopbackHttpServer::Response::text("", 404);
        if (request.body.contains("Stop me")) {
            // A reply that never ends: only the person's stop ends it.
            ++stopped;
            auto response = test::LoopbackHttpServer::Response::sse({sseDelta(QStringLiteral("Once upon "))});
            response.repeat = sseDelta(QStringLiteral("a time "));
            response.pauseMs = 15;
            return response;
        }
        ++replies;
        auto response = test::LoopbackHttpServer::Response::sse(
            {sseDelta(QStringLiteral("Reply %1: ").arg(replies)), sseDelta("the road "), sseDelta("goes on."),
             "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":5}}\n\n", "data: [DONE]\n\n"});
        response.pauseMs = 15;
        return response;
    });
    Json chat = record("loop");
    chat["api"] = storeLoopbackApi(server.url("/v1"));
    QCoro::waitFor(env->chatList().addChatRecord(chat));

    const int minutes = qEnvironmentVariableIntValue("VOREL_PATH_LOOP_MINUTES");
    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    // A long run starts each round from an empty chat (its question goes too), so the chat stays
    // within one window however long it runs; the short one keeps each round's question.
    const auto kept = [minutes](int round) { return size_t(minutes > 0 ? 0 : round); };
    for (int round = 0; minutes > 0 ? clock.elapsed() < qint64(minutes) * 60000 : round < 4; ++round, ++rounds) {
        SCOPED_TRACE(round);
        ChatDetailPage* page = openSettled(QCoro::waitFor(env->chatList().getLatestChatRecord("loop", false)));
        ASSERT_EQ(page->state().messages().size(), kept(round)) << "each round leaves its question";
        QTextEdit* field = page->inputBox()->field();
        // Typed and sent with Ctrl+Enter once the input box shows that nothing runs: the box learns
        // of a turn's end one loop turn after the session, and a person's key press comes after that.
        const auto type = [page, field](const QString& text) {
            const bool ready = test::waitUntil([page] {
                const ChatInputState& box = page->inputBox()->state();
                return !box.isSending && !box.isRequesting;
            });
            field->setFocus();
            QTest::keyClicks(field, text);
            QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
            return ready;
        };
        const auto trimTo = [page](size_t count) {
            QStringList ids;
            const Json& on = page->state().messages();
            for (size_t i = count; i < on.size(); ++i) ids << jsonText(on[i], "id");
            for (const QString& id : ids) QCoro::waitFor(page->state().messageManager->deleteMessage(id));
            return test::waitUntil([page, count] { return page->state().messages().size() == count; });
        };

        // A question whose reply the person stops once it has begun to arrive: the stream is cut
        // (the server sees its connection go), the question goes with what arrived, and its text
        // comes back to the input. The person clears it and asks again on the same page.
        ASSERT_TRUE(type(QStringLiteral("Stop me %1").arg(round)));
        ASSERT_TRUE(test::waitUntil([page] {
            const auto& on = page->state().messages();
            const auto text = on.empty() ? std::nullopt : page->session().streamingText(jsonText(on.back(), "id"));
            return text && !text->isEmpty();
        }));
        QCoro::waitFor(page->session().abort());
        ASSERT_TRUE(test::waitUntil([page] { return !page->session().isBusy(); }));
        ASSERT_TRUE(test::waitUntil([&] { return server.endlessAnswersCut() == stopped; }));
        ASSERT_TRUE(test::waitUntil([&] { return page->state().messages().size() == kept(round); }));
        EXPECT_EQ(field->toPlainText(), QStringLiteral("Stop me %1").arg(round));
        field->clear();

        ASSERT_TRUE(type(QStringLiteral("Question %1").arg(round)));
        ASSERT_TRUE(test::waitUntil([page] { return page->state().isRequesting; }));
        ASSERT_TRUE(test::waitUntil([page] { return !page->state().isRequesting; }));
        ASSERT_EQ(page->state().messages().size(), kept(round) + 2);
        EXPECT_TRUE(field->toPlainText().isEmpty());

        test::whenDialog<QDialog>([](QDialog* confirm) { confirm->accept(); });  // "Confirm regenerate"
        QCoro::waitFor(page->session().regenerate());
        ASSERT_TRUE(test::waitUntil([page] { return !page->session().isBusy(); }));
        const Json& shown = page->state().messages();
        ASSERT_EQ(shown.size(), kept(round) + 2);
        EXPECT_TRUE(jsonText(shown.back(), "content").endsWith("the road goes on."));

        QCoro::waitFor(page->state().messageManager->deleteMessage(jsonText(shown.back(), "id")));
        ASSERT_TRUE(test::waitUntil([&] { return page->state().messages().size() == kept(round) + 1; }));

        if (minutes > 0) ASSERT_TRUE(trimTo(0));
        ASSERT_TRUE(settled());  // idle with the page open: what the turns left running finishes
        closePage(page);
        ASSERT_TRUE(settled());  // and what closing started
    }
    EXPECT_EQ(replies, 2 * rounds);
    EXPECT_EQ(stopped, rounds);
    const Json stored =
        QCoro::waitFor(env->messages().instance(QStringLiteral("loop"))->getAllMessages());
    ASSERT_EQ(stored.size(), kept(rounds));
    if (minutes == 0) EXPECT_EQ(jsonText(stored.back(), "content"), QStringLiteral("Question %1").arg(rounds - 1));
    if (minutes > 0) qInfo("the path went round %d times in %d minutes", rounds, minutes);
}
