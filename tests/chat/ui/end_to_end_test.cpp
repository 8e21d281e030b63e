#include "chat_detail_fixture.h"

#include "chat/ui/views/chat_input_box.h"
#include "storage/chat_meta_manager.h"
#include "support/loopback_http_server.h"

#include <QDir>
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
    StorageService storage;
    const Json role = {{"id", "r1"}, {"name", "Innkeeper"}, {"desp", "A friendly innkeeper."}};
    storage.saveRoleConfigs(Json::array({role}));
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
    ASSERT_TRUE(test::waitUntil([page] { return page->state().isRequesting; }, 3000));
    shoot(page, "2-reply-streaming");
    ASSERT_TRUE(test::waitUntil([page] { return !page->state().isRequesting; }, 10000));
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
