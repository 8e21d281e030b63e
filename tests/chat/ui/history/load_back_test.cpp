// Loading an archived topic back while the chat page is open underneath.
#include "chat/ui/chat_history_page.h"
#include "chat/ui/chat_history_viewer_page.h"
#include "chat/ui/history/history_fixture.h"
#include "chat/ui/views/chat_message_list.h"

#include <QToolButton>

using namespace vorel;
using namespace vorel::test;

namespace {

const QString kLoadBackChat = QStringLiteral("lb");

// The seconds are padded to two digits, so 1 gives "2024-04-01T08:00:01.000". Distinct seconds
// keep the messages of a topic in a definite time order.
Json topicMessage(const char* role, const std::string& content, int second) {
    return Json{
        {"role", role},
        {"content", content},
        {"timestamp", QStringLiteral("2024-04-01T08:00:%1.000").arg(second, 2, 10, QLatin1Char('0')).toStdString()}};
}

}  // namespace

class LoadBackTest : public HistoryPagesTest {
protected:
    // Opens the history page, taps the topic's row and confirms the reload in its viewer; answers
    // the history page's result once it is known.
    std::optional<QVariant> loadBack(const QString& historyId) {
        auto* history = pushRoute<ChatHistoryPage>(routes::kChatHistory, {{routes::args::kChatId, kLoadBackChat}});
        EXPECT_TRUE(history && waitUntil([history] { return !history->isLoading(); }));
        if (!history) return std::nullopt;
        // The optional is shared with the connected lambda because the page can outlive this
        // function: after a failed load it stays open with the connection still in place, and a
        // reference to a local would then dangle.
        auto result = std::make_shared<std::optional<QVariant>>();
        QObject::connect(history, &ChatHistoryPage::finished, [result](const QVariant& r) { *result = r; });
        QWidget* row = history->rowOf(historyId);
        EXPECT_TRUE(row);
        if (!row) return std::nullopt;
        QTest::mouseClick(row, Qt::LeftButton);
        // The viewer is looked up right after the click without waiting, so a row has to open its
        // viewer within the click itself.
        auto* viewer = qobject_cast<ChatHistoryViewerPage*>(navigator->currentPage());
        EXPECT_TRUE(viewer);
        if (!viewer) return std::nullopt;
        // The choice is supplied before the click, since the reload asks for confirmation and has
        // to find an answer ready.
        answerChoices({1});
        QTest::mouseClick(viewer->findChild<QToolButton*>(QStringLiteral("chatHistoryReload")), Qt::LeftButton);
        // Two outcomes end the wait: the history page reports a result, or the failure toast
        // appears. Without the second, a failed load would be noticed just by running out of time.
        // On failure the returned optional is still empty.
        waitUntil([result] { return result->has_value() || toast().startsWith(QStringLiteral("加载历史记录失败")); });
        return *result;
    }
    // Reads the messages handed to the list widget, so it tells what the open page displays rather
    // than what the store holds.
    std::vector<std::string> shown(ChatDetailPage* chat) { return contents(chat->messageList()->args().messages); }
};

TEST_F(LoadBackTest, TheTopicBecomesTheOpenChatsConversation) {
    chatWith(kLoadBackChat, 4);
    ChatDetailPage* chat = openSettled(record(kLoadBackChat));
    ASSERT_EQ(shown(chat), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
    const QString id = QCoro::waitFor(env->stores().chatHistories().saveChatHistory(
        kLoadBackChat, Json::array({topicMessage("user", "topic one", 1), topicMessage("assistant", "topic two", 2)}),
        QStringLiteral("earlier")));

    // The outer optional tells that the page finished at all; the QVariant inside is what it
    // finished with. They are checked one after the other because reading an empty optional is
    // undefined.
    const auto result = loadBack(id);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, QVariant(true));
    EXPECT_FALSE(qobject_cast<ChatHistoryPage*>(navigator->currentPage())) << "the history page closed itself";
    // The chat page underneath may refresh after the history page has reported its result, hence
    // the wait. The failure text reads the list again, so it shows the state at the end of the
    // wait.
    ASSERT_TRUE(waitUntil([&] {
        return shown(chat) == std::vector<std::string>{"topic one", "topic two"};
    })) << testing::PrintToString(shown(chat));
    // One topic was saved and one remains: loading it back neither removes the archive nor adds
    // another for the conversation it replaced.
    EXPECT_EQ(QCoro::waitFor(env->stores().chatHistories().getChatHistories(kLoadBackChat)).size(), 1u);
}

TEST_F(LoadBackTest, AFailedLoadBackLeavesTheConversationAndThePageOpen) {
    chatWith(kLoadBackChat, 3);
    ChatDetailPage* chat = openSettled(record(kLoadBackChat));
    // The snapshot's second message cannot be written: the step fails after the soft delete.
    const QString id = QCoro::waitFor(env->stores().chatHistories().saveChatHistory(
        kLoadBackChat, Json::array({topicMessage("user", "topic", 1), Json(42)}), QStringLiteral("broken")));

    const auto result = loadBack(id);
    EXPECT_FALSE(result) << "the page stays open";
    EXPECT_TRUE(toast().startsWith("加载历史记录失败: ")) << toast().toStdString();
    // The viewer was the current page when the reload was tapped, so finding the history page here
    // means the viewer closed although the load failed.
    EXPECT_TRUE(qobject_cast<ChatHistoryPage*>(navigator->currentPage()));
    // Screen and store are checked separately. If the soft delete survived the failure, the open
    // page could still list m1 to m3 while the store had lost them.
    EXPECT_EQ(shown(chat), (std::vector<std::string>{"m1", "m2", "m3"}));
    EXPECT_EQ(contents(QCoro::waitFor(env->stores().chats().getChatMessages(kLoadBackChat))),
              (std::vector<std::string>{"m1", "m2", "m3"}));
}
