// Loading an archived topic back into its chat through the chat's message manager.
#include "storage/message_manager.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/chat_history_store.h"
#include "storage/stores/chat_store.h"
#include "support/db_test_support.h"

#include <QSignalSpy>

using namespace vorel;
using namespace vorel::test;

namespace {

const QString kRestoreChat = QStringLiteral("c1");

// second becomes the two-digit seconds of the timestamp, 0 giving 10:00:00.000 and 10 giving
// 10:00:10.000, so a larger number is a later message.
Json restoreMessage(const char* role, const char* content, int second) {
    return Json{
        {"role", role},
        {"content", content},
        {"timestamp", QStringLiteral("2024-05-01T10:00:%1.000").arg(second, 2, 10, QLatin1Char('0')).toStdString()}};
}

}  // namespace

class ChatHistoryRestoreTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // The record is stored before its messages and with persistent memory on, which is what
        // lets the first test look at the index afterwards.
        sync(env->stores().chats().saveChatRecord(
            Json{{"id", toStd(kRestoreChat)}, {"title", "Chat"}, {"persistent_memory_enabled", true}}));
        for (int i = 0; i < 3; ++i)
            sync(env->stores().chats().appendChatMessage(kRestoreChat, restoreMessage("user", "今天在上海开会", i)));
        manager = env->messages().instance(kRestoreChat);
        // Loads the three stored messages into the manager's window, so each test starts from a
        // conversation that a replacement would visibly change.
        sync(manager->refreshMessages());
    }
    QString archive(Json messages) {
        return sync(
            env->stores().chatHistories().saveChatHistory(kRestoreChat, std::move(messages), QStringLiteral("t")));
    }
    std::vector<std::string> window() const { return columnOf(manager->messages(), "content"); }

    std::shared_ptr<MessageManager> manager;
};

TEST_F(ChatHistoryRestoreTest, TheTopicReplacesTheConversationAndIsRemembered) {
    const QString id = archive(
        Json::array({restoreMessage("user", "北京的天气怎么样", 10), restoreMessage("assistant", "北京今天晴", 11),
                     restoreMessage("user", "<Continue the Chat/>", 12)}));
    QSignalSpy replaced(manager.get(), &MessageManager::windowReplaced);
    sync(manager->replaceWithChatHistory(id));
    EXPECT_EQ(window(), (std::vector<std::string>{"北京的天气怎么样", "北京今天晴", "<Continue the Chat/>"}));
    EXPECT_TRUE(waitUntil([&] { return !replaced.isEmpty(); }));
    // The three old messages stay in the table, marked as deleted.
    EXPECT_EQ(cli("SELECT count(*) FROM messages WHERE is_deleted = 1;"), "3");
    // The record keeps a persistent memory: the restored messages (only they) are in its index.
    const Json found = sync(manager->searchPersistentMemory(QStringLiteral("北京"), 10));
    // Two of the three restored messages contain the search word; the continue marker is indexed
    // but does not match. Had the replaced messages stayed in the index, the count below would be
    // 6 instead of 3.
    EXPECT_EQ(found.size(), 2u) << found.dump();
    EXPECT_EQ(sync(manager->getPersistentMemoryStats())["indexed_messages"], 3);
    // The snapshot stays in the list.
    EXPECT_EQ(sync(env->stores().chatHistories().getChatHistories(kRestoreChat)).size(), 1u);
}

TEST_F(ChatHistoryRestoreTest, AFailureLeavesTheConversationAsItWas) {
    // The snapshot's last message breaks the write after the current messages were soft-deleted.
    const QString broken = archive(Json::array({restoreMessage("user", "北京", 10), Json("not a message")}));
    EXPECT_THROW(sync(manager->replaceWithChatHistory(broken)), std::exception);
    // No snapshot has this id, so this attempt has nothing to restore, unlike the one above, which
    // breaks midway through the write.
    EXPECT_THROW(sync(manager->replaceWithChatHistory(QStringLiteral("123"))), std::exception);
    EXPECT_EQ(window(), (std::vector<std::string>(3, "今天在上海开会")));
    EXPECT_EQ(columnOf(sync(env->stores().chats().getChatMessages(kRestoreChat)), "content"),
              (std::vector<std::string>(3, "今天在上海开会")));
    // Zero rows marked as deleted shows that the soft-delete was undone with the failed write, not
    // just that the window was left alone.
    EXPECT_EQ(cli("SELECT count(*) FROM messages WHERE is_deleted = 1;"), "0");
}
