/*
 * Checks how ChatHistoryStore keeps snapshots of a chat as one JSON file each in the chat's
 * history folder, and how it writes one back. The fixture puts a ChatStore over in-memory rows and
 * the ChatHistoryStore on top of it, so the messages of a loaded snapshot end up in rows that a
 * test can count. Saving returns the id, which is also the file's base name and the handle for
 * renaming and loading. The tests read the files directly and put foreign ones beside them.
 */
#include "storage/stores/chat_history_store.h"

#include "storage/stores/chat_store.h"
#include "support/fake_chat_row_store.h"
#include "support/storage_test_support.h"

#include <QTest>

using namespace vorel;

namespace {

// Snapshots over a chat store whose rows are in memory.
class ChatHistoryStoreTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        rows = std::make_shared<test::FakeChatRowStore>();
        chats = std::make_unique<ChatStore>(rows, stores().apiConfigs(), stores().roles(), DocumentsFolder());
        histories = std::make_unique<ChatHistoryStore>(DocumentsFolder(), *chats);
    }
    // Taken down in the reverse order of building: histories was given *chats, and chats was given
    // stores that belong to StoreTest.
    void TearDown() override {
        histories.reset();
        chats.reset();
        StoreTest::TearDown();
    }
    QString historyDir(const QString& chat) { return env->documentsPath() + "/chats/" + chat + "/history"; }
    std::shared_ptr<test::FakeChatRowStore> rows;
    std::unique_ptr<ChatStore> chats;
    std::unique_ptr<ChatHistoryStore> histories;
};

}  // namespace

TEST_F(ChatHistoryStoreTest, SnapshotsListNewestFirstAndSkipWhatIsNotASnapshot) {
    ChatHistoryStore& s = *histories;
    EXPECT_TRUE(QCoro::waitFor(s.getChatHistories("c1")).empty());
    QCoro::waitFor(s.clearAllChatHistories("c1"));
    EXPECT_FALSE(QDir(historyDir("c1")).exists()) << "clearing a chat without snapshots creates nothing";

    const Json messages = Json::parse(R"([{"id":"1","role":"user","content":"hi","timestamp":"t1"}])");
    QStringList ids;
    for (const char* title : {"first", "second", "third"}) {
        ids << QCoro::waitFor(s.saveChatHistory("c1", messages, title));
        // Gives the snapshots different creation times, without which newest first would have no
        // definite order among them.
        test::waitForNextMillisecond();
    }
    EXPECT_EQ(ids.removeDuplicates(), 0);
    test::writeFile(historyDir("c1") + "/corrupt.json", "{not json");
    test::writeFile(historyDir("c1") + "/notes.txt", "x");
    // A folder whose name ends like a snapshot's, beside broken JSON and a file of another type:
    // none of them may appear in the list or make it fail.
    QDir().mkpath(historyDir("c1") + "/sub.json");

    const Json list = QCoro::waitFor(s.getChatHistories("c1"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["title"], "third");
    EXPECT_EQ(list[2]["title"], "first");
    // ids[0] is the oldest snapshot and therefore list[2] in the newest-first list. Comparing
    // bytes also fixes the key order and the compact form.
    const QByteArray file = test::fileBytes(historyDir("c1") + "/" + ids[0] + ".json");
    EXPECT_EQ(file.toStdString(),
              R"({"id":")" + ids[0].toStdString() + R"(","chat_id":"c1","title":"first","created_at":")" +
                  list[2]["created_at"].get<std::string>() +
                  R"(","message_count":1,"messages":[{"id":"1","role":"user","content":"hi","timestamp":"t1"}]})");
}

TEST_F(ChatHistoryStoreTest, RenameKeepsEverythingElseAndMissingSnapshotsFail) {
    ChatHistoryStore& s = *histories;
    const QString id = QCoro::waitFor(s.saveChatHistory("c1", Json::parse(R"([{"a":1},{"b":2}])"), "old"));
    const QString path = historyDir("c1") + "/" + id + ".json";
    const QByteArray before = test::fileBytes(path);
    QCoro::waitFor(s.updateChatHistoryTitle("c1", id, "新标题"));
    // Built from the bytes before the rename with only the title swapped, so a changed creation
    // time or key order would fail.
    QByteArray expected = before;
    expected.replace(R"("title":"old")", R"("title":"新标题")");
    EXPECT_EQ(test::fileBytes(path), expected);

    EXPECT_EQ(test::failureOf(s.updateChatHistoryTitle("c1", "404", "x")), "History record not found");
    EXPECT_EQ(test::failureOf(s.loadChatHistory("c1", "404")), "History file not found");
    EXPECT_FALSE(QCoro::waitFor(s.getChatHistory("c1", "404")).has_value());
    EXPECT_EQ(QCoro::waitFor(s.getChatHistory("c1", id))->value("message_count", 0), 2);
}

TEST_F(ChatHistoryStoreTest, LoadingBackUpdatesRowsInsteadOfDuplicatingAndClearKeepsTheFolder) {
    ChatHistoryStore& s = *histories;
    const Json messages = Json::parse(R"([{"role":"user","content":"a","timestamp":"t1","uuid":"u1"},)"
                                      R"({"role":"assistant","content":"b","timestamp":"t2","uuid":"u2"}])");
    // The rows already hold u1 and u2 when the snapshot is loaded back; inserting instead of
    // matching would leave 4 rows, not 2.
    QCoro::waitFor(rows->saveChatMessages("c1", messages));
    const QString id = QCoro::waitFor(s.saveChatHistory("c1", messages, "t"));
    QCoro::waitFor(s.loadChatHistory("c1", id));
    EXPECT_EQ(rows->messages.size(), 2u);

    QCoro::waitFor(s.saveChatHistory("c1", messages, "t2"));
    test::writeFile(historyDir("c1") + "/keep.txt", "x");
    QCoro::waitFor(s.clearAllChatHistories("c1"));
    EXPECT_EQ(QDir(historyDir("c1")).entryList(QDir::Files), QStringList{"keep.txt"});
}
