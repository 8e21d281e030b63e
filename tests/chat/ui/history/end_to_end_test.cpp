// A person's path through a chat answered by a loopback OpenAI-compatible server: a search hit in
// its context, the context inspector, three marked messages shared as a long picture, a topic
// archived and loaded back. With $VOREL_E2E_SHOTS set, each screen is saved there as a PNG.
#include "chat/session/chat_session.h"
#include "chat/ui/chat_history_page.h"
#include "chat/ui/chat_history_viewer_page.h"
#include "chat/ui/chat_search_page.h"
#include "chat/ui/chat_search_result_page.h"
#include "chat/ui/context_debug_dialog.h"
#include "chat/ui/history/history_fixture.h"
#include "chat/ui/screenshot_preview_page.h"
#include "chat/ui/views/chat_input_box.h"
#include "chat/ui/views/chat_message_list.h"
#include "core/ui/app_theme.h"
#include "storage/chat_meta_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/role_store.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"

#include <QDir>
#include <QImageReader>
#include <QLineEdit>
#include <QTextEdit>
#include <QToolButton>

using namespace vorel;
using namespace vorel::test;

// Walks one chat through its whole life against a local server: three questions answered, a
// search, the context inspector, a shared picture, then archiving and loading back. The steps
// build on each other, since the six messages produced at the start are what the later screens
// search, count, mark and archive. Pages opened along the way are popped or closed so that the
// chat page is on top again for the next step. Screens are saved between the steps when a folder
// is set, and otherwise the test runs the same without them.
class HistoryEndToEndTest : public HistoryPagesTest {
protected:
    // Does nothing when the variable is unset or empty. Otherwise it waits for the window to be
    // shown and grabs the root widget, so the picture holds the whole window and not just the
    // current page.
    void shoot(const QString& name) {
        const QString dir = qEnvironmentVariable("VOREL_E2E_SHOTS");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        waitForShown(root.get());
        root->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    // Types at the cursor and sends with Ctrl+Return. It waits for the request to start before
    // waiting for it to end, as the flag is also false before sending and the second wait alone
    // could pass too early. A failed ASSERT leaves this helper but not the calling test.
    void send(ChatDetailPage* page, const QString& text) {
        QTextEdit* field = page->inputBox()->field();
        field->setFocus();
        field->insertPlainText(text);
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([page] { return page->state().isRequesting; }));
        ASSERT_TRUE(waitUntil([page] { return !page->state().isRequesting; }));
    }
    std::vector<std::string> shown(ChatDetailPage* page) { return contents(page->messageList()->args().messages); }
};

TEST_F(HistoryEndToEndTest, SearchInspectShareArchiveAndLoadBack) {
    // The application's look, as at start-up.
    AppTheme::apply(QColor::fromRgba(AppTheme::kDefaultSeed));
    root->setObjectName(QStringLiteral("appRoot"));
    // Declared before the server so that it outlives the handler, which holds a reference to it.
    int replies = 0;
    LoopbackHttpServer server;
    server.setHandler([&replies](const LoopbackHttpServer::Request& request) {
        if (!request.path().endsWith("/chat/completions")) return LoopbackHttpServer::Response::text("", 404);
        const QStringList answers = {QStringLiteral("欢迎来到灯塔旅店，今晚海风很大。"),
                                     QStringLiteral("灯塔的光每隔十秒转一圈，**守夜人**从不睡觉。"),
                                     QStringLiteral("明早的船七点出发，记得带上船票。")};
        // Replies rotate in order of arrival: the first completion request gets answer 0, the
        // second answer 1, and a fourth would start over at 0.
        const QString answer = answers[replies++ % answers.size()];
        // The answer is streamed in two parts, the first of six characters: "欢迎来到灯塔", then the
        // rest. The chat therefore has to join the pieces before the stored text can match the
        // search below.
        auto response =
            LoopbackHttpServer::Response::sse({sseDelta(answer.left(6)), sseDelta(answer.mid(6)), "data: [DONE]\n\n"});
        response.pauseMs = 20;
        return response;
    });
    const Json api = storeLoopbackApi(server.url("/v1"));
    AppStores& storage = env->stores();
    const Json role = {{"id", "r1"}, {"name", "灯塔守夜人"}, {"desp", "A lighthouse keeper."}};
    test::storeRoles(storage.roles(), Json::array({role}));
    Json chat = record(QStringLiteral("e2e"));
    chat["title"] = "灯塔";
    // Points the chat at the loopback server, so its requests go to the handler above.
    chat["api"] = api;
    chat["role"] = role;
    chat["mask"] = {{"id", "m1"}, {"name", "旅人"}};
    QCoro::waitFor(env->chatList().addChatRecord(chat));

    // Opened from the stored record rather than from the JSON built above, so the chat page starts
    // from what the storage returns.
    const Json opened = QCoro::waitFor(env->chatList().getLatestChatRecord("e2e", false));
    ChatDetailPage* page = openSettled(opened);
    pages.removeAll(page);
    navigator->push(page, QStringLiteral("/chat_detail/e2e"));
    send(page, QStringLiteral("晚上好，还有空房吗？"));
    send(page, QStringLiteral("灯塔晚上会亮吗？"));
    send(page, QStringLiteral("明天几点有船？"));
    shoot(QStringLiteral("1-chat"));
    // Three questions and three answers, alternating from the question at index 0.
    ASSERT_EQ(shown(page).size(), 6u);

    // Search, and the hit among the messages before it.
    auto* search =
        pushRoute<ChatSearchPage>(routes::kChatSearch, {{routes::args::kChatId, QStringLiteral("e2e")},
                                                        {routes::args::kRoleName, QStringLiteral("灯塔守夜人")},
                                                        {routes::args::kUserName, QStringLiteral("旅人")}});
    ASSERT_TRUE(search);
    search->queryField()->setText(QStringLiteral("灯塔"));
    QTest::keyClick(search->queryField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([search] { return search->hasSearched() && !search->isSearching(); }));
    // The word occurs in the first answer, the second question and the second answer, which are
    // messages 1, 2 and 3.
    EXPECT_EQ(search->results().size(), 3u);
    shoot(QStringLiteral("2-search"));
    ASSERT_TRUE(waitForLaidOut(search));
    // Hits are listed newest first, so card 1 is message 2, the second question. The layout has to
    // be settled before the click, because the click goes to a position inside the card.
    QTest::mouseClick(search->resultCard(1), Qt::LeftButton, {}, QPoint(8, 8));
    auto* result = qobject_cast<ChatSearchResultPage*>(navigator->currentPage());
    ASSERT_TRUE(result);
    ASSERT_TRUE(waitUntil([result] { return !result->isLoading(); }));
    shoot(QStringLiteral("3-search-hit"));
    // Two pops, one for the result page and one for the search page beneath it, bring the chat
    // back.
    navigator->pop();
    navigator->pop();

    // The context of the last reply.
    auto* inspector = pushRoute<ContextDebugDialog>(routes::kContextDebug);
    ASSERT_TRUE(inspector);
    ASSERT_TRUE(waitUntil([inspector] { return !inspector->isCounting(); }));
    // The two earlier exchanges and the last question make 5 messages; the bound is a minimum, so
    // prompt messages may come on top.
    EXPECT_GE(inspector->messages().size(), 5u);
    shoot(QStringLiteral("4-inspector-context"));
    inspector->setTab(ContextDebugDialog::LogTab);
    shoot(QStringLiteral("5-inspector-log"));
    QTest::mouseClick(inspector->closeButton(), Qt::LeftButton);

    // Three marked messages as one long picture.
    auto* preview = pushRoute<ScreenshotPreviewPage>(
        routes::kSharePreview,
        {{routes::args::kChatId, QStringLiteral("e2e")}, {routes::args::kRoleId, QStringLiteral("r1")}});
    ASSERT_TRUE(preview);
    ASSERT_TRUE(waitUntil([preview] { return !preview->isLoading(); }));
    // Clears the marks the page may start with, so that exactly the three set next are in the
    // picture: the first answer, the second question and the last answer.
    preview->deselectAllMessages();
    for (int i : {1, 2, 5}) preview->setMarked(i, true);
    shoot(QStringLiteral("6-share-preview"));
    // Runs the capture to its end on the event loop, since the path read next is the result of the
    // finished task.
    drive(preview->takeScreenshot());
    const QString picture = preview->lastScreenshotPath();
    ASSERT_FALSE(picture.isEmpty()) << toast().toStdString();
    EXPECT_EQ(QImageReader(picture).size().width() % 3, 0);
    // The long picture is a file of its own and not a screen, so it is copied to the folder
    // instead of grabbed.
    if (const QString dir = qEnvironmentVariable("VOREL_E2E_SHOTS"); !dir.isEmpty())
        QFile::copy(picture, dir + QStringLiteral("/7-long-picture.png"));
    navigator->pop();

    // A new topic archives the conversation; loading it back shows it again.
    QCoro::waitFor(page->session().newTopic(QStringLiteral("灯塔之夜")));
    // The session has been told to start a new topic, but the list is checked on the page, which
    // may catch up a little later.
    ASSERT_TRUE(waitUntil([&] { return shown(page).empty(); }));
    shoot(QStringLiteral("8-new-topic"));
    auto* history = pushRoute<ChatHistoryPage>(routes::kChatHistory, {{routes::args::kChatId, QStringLiteral("e2e")}});
    // The null check comes first, so a failed push ends the test here instead of crashing in the
    // wait.
    ASSERT_TRUE(history && waitUntil([history] { return !history->isLoading(); }));
    ASSERT_EQ(history->histories().size(), 1u);
    shoot(QStringLiteral("9-topics"));
    QTest::mouseClick(history->rowOf(jsonText(history->histories()[0], "id")), Qt::LeftButton);
    auto* viewer = qobject_cast<ChatHistoryViewerPage*>(navigator->currentPage());
    ASSERT_TRUE(viewer);
    shoot(QStringLiteral("10-topic-viewer"));
    // Set before the click, so that the answer is ready when the reload needs it.
    answerChoices({1});
    QTest::mouseClick(viewer->findChild<QToolButton*>(QStringLiteral("chatHistoryReload")), Qt::LeftButton);
    // Both conditions matter: the viewer and topic list must have closed back to the same chat
    // page object, and that page must show all six messages again.
    ASSERT_TRUE(waitUntil([&] { return navigator->currentPage() == page && shown(page).size() == 6u; }));
    shoot(QStringLiteral("11-loaded-back"));
    // The first question is in front again, so loading back kept the order as well as the number
    // of messages.
    EXPECT_EQ(shown(page).front(), "晚上好，还有空房吗？");
}
