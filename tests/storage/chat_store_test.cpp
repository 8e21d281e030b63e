/*
 * Runs ChatStore over a fake row store kept in memory, so a test can read or plant rows directly
 * and make one named row operation fail. Each test blocks on the store's coroutines with
 * QCoro::waitFor, then compares the returned value with the content of rows. The row store is
 * shared between the fixture and the ChatStore, so a change made through rows is what the next
 * call works on. Roles, API configs, the documents folder and the recycle bin come from the
 * surrounding test environment and must be set up first.
 */
#include "storage/stores/chat_store.h"

#include "storage/recycle_bin_service.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/role_store.h"
#include "support/fake_chat_row_store.h"
#include "support/storage_test_support.h"
#include "support/store_seeds.h"

#include <QTest>

using namespace vorel;

namespace {

// The chat store over rows in memory that can fail single operations.
class ChatStoreTest : public test::StoreTest {
protected:
    // The base set-up has to come first, because the config and role stores handed to ChatStore
    // are obtained through stores().
    void SetUp() override {
        StoreTest::SetUp();
        rows = std::make_shared<test::FakeChatRowStore>();
        chats = std::make_unique<ChatStore>(rows, stores().apiConfigs(), stores().roles(), DocumentsFolder());
    }
    // The chat store is destroyed before the base tears down the environment whose stores it was
    // built with.
    void TearDown() override {
        chats.reset();
        StoreTest::TearDown();
    }
    Json msg(const char* role, const char* content, const char* ts) {
        Json m = Json::object();
        m["role"] = role;
        m["content"] = content;
        m["timestamp"] = ts;
        return m;
    }
    // Shared ownership lets a test keep changing rows and failOn after the ChatStore has been
    // built on them.
    std::shared_ptr<test::FakeChatRowStore> rows;
    std::unique_ptr<ChatStore> chats;
};

}  // namespace

// The cases run in order against one chat and build on each other: the system message expects
// "Hello\n" only because the case before it left that summary. Removing a section takes nothing
// around it, so "Hi <think>plan\nmore</think>there" keeps the space after "Hi", and the section
// may span lines.
TEST_F(ChatStoreTest, AppendingSetsTheSummaryWithoutThinkingAndOnlyTouchesThoseFields) {
    ChatStore& s = *chats;
    QCoro::waitFor(s.saveChatRecord(Json::parse(R"({"id":"c1","title":"T","last_message":"old","note":"keep"})")));
    struct Row {
        const char* name;
        const char* role;
        const char* content;
        const char* expected;
    } cases[] = {
        {"closed section between words", "assistant", "Hi <think>plan\nmore</think>there", "Hi there"},
        {"unclosed section removes the rest", "assistant", "Hello\n<think>never closed", "Hello\n"},
        {"system message leaves the summary", "system", "sys", "Hello\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Another caller changes a chat setting meanwhile: it must survive the summary update.
        rows->chats["c1"]["note"] = row.name;
        const QString before = toQ(rows->chats["c1"]["updated_at"].get<std::string>());
        // The check below needs updated_at to differ from its old value; an append within the same
        // millisecond could produce an equal time.
        test::waitForNextMillisecond();
        QCoro::waitFor(s.appendChatMessage("c1", msg(row.role, row.content, "2026-01-01T00:00:00.000")));
        EXPECT_EQ(rows->chats["c1"]["last_message"], row.expected);
        EXPECT_EQ(rows->chats["c1"]["note"], row.name);
        // The time moves in all three cases, so even a system message that leaves last_message
        // alone counts as activity.
        EXPECT_NE(toQ(rows->chats["c1"]["updated_at"].get<std::string>()), before);
    }
}

TEST_F(ChatStoreTest, EditingOnlyTheLastMessageMovesTheSummary) {
    ChatStore& s = *chats;
    QCoro::waitFor(s.saveChatRecord(Json::parse(R"({"id":"c1"})")));
    const qint64 first = QCoro::waitFor(s.appendChatMessage("c1", msg("user", "a", "1")));
    const qint64 last = QCoro::waitFor(s.appendChatMessage("c1", msg("assistant", "b", "2")));
    // A copy of the whole record, so the comparisons below also catch a moved updated_at and not
    // just a changed summary.
    const Json chat = rows->chats["c1"];
    QCoro::waitFor(s.updateChatMessage("c1", QString::number(first), Json::parse(R"({"content":"a2"})")));
    EXPECT_EQ(rows->chats["c1"], chat);
    // This edits the last message but gives no content, so there is no new summary to derive and
    // the record stays as it was.
    QCoro::waitFor(s.updateChatMessage("c1", QString::number(last), Json::parse(R"({"role":"user"})")));
    EXPECT_EQ(rows->chats["c1"], chat);
    QCoro::waitFor(
        s.updateChatMessage("c1", QString::number(last), Json::parse(R"({"content":"b2<think>x</think>"})")));
    EXPECT_EQ(rows->chats["c1"]["last_message"], "b2");
}

// saveChatRecord and saveChatMetaData fail in the same row operation yet report different texts,
// so the wording belongs to the public method and not to the row store.
TEST_F(ChatStoreTest, FailuresCarryTheOperationsPrefix) {
    ChatStore& s = *chats;
    struct Row {
        const char* op;
        // Wrapped in a function so that the call starts only after the loop has set failOn.
        std::function<QString()> run;
        // Compared for equality, so this holds the complete message, including the row store's own
        // error text.
        const char* prefix;
    } cases[] = {
        {"saveChatMetaDataFromRecord", [&] { return test::failureOf(s.saveChatRecord(Json::parse(R"({"id":"c"})"))); },
         "Save chat record failed: disk I/O error"},
        {"saveChatMetaDataFromRecord",
         [&] { return test::failureOf(s.saveChatMetaData(Json::parse(R"({"id":"c"})"))); },
         "保存聊天元数据失败: disk I/O error"},
        {"appendChatMessage", [&] { return test::failureOf(s.appendChatMessage("c", msg("user", "x", "1"))); },
         "Append chat message failed: disk I/O error"},
        {"deleteChatMessagesSince", [&] { return test::failureOf(s.deleteChatMessagesSince("c", "3")); },
         "Delete chat messages since failed: disk I/O error"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.op);
        rows->failOn = row.op;
        EXPECT_EQ(row.run(), row.prefix);
    }
    // failOn still names deleteChatMessagesSince here, so this failure comes from the numeric id
    // and not from an injected error.
    EXPECT_EQ(test::failureOf(s.saveChatRecord(Json::parse(R"({"id":7})"))),
              "Save chat record failed: record without a text id");
}

// The old flag becomes a ratio on first read: true gives 100.0 and false gives 50.0. Chat c
// already has a ratio of 70.0.
TEST_F(ChatStoreTest, DisplayRatioMigratesOnceAndIsStored) {
    ChatStore& s = *chats;
    rows->chats["a"] = Json::parse(R"({"id":"a","fullscreen_chat":true,"updated_at":"u"})");
    rows->chats["b"] = Json::parse(R"({"id":"b","fullscreen_chat":false})");
    rows->chats["c"] = Json::parse(R"({"id":"c","fullscreen_chat":true,"chat_display_ratio":70.0})");
    EXPECT_EQ(QCoro::waitFor(s.getChatRecord("a")).dump(), R"({"id":"a","updated_at":"u","chat_display_ratio":100.0})");
    // The row itself must have changed, so the migration is written back. Comparing dumps also
    // fixes the key order, and updated_at stays "u", so merely reading a chat does not make it
    // look recently used.
    EXPECT_EQ(rows->chats["a"].dump(), R"({"id":"a","updated_at":"u","chat_display_ratio":100.0})");
    EXPECT_EQ(QCoro::waitFor(s.getChatRecord("b"))["chat_display_ratio"], 50.0);
    EXPECT_EQ(QCoro::waitFor(s.getChatRecord("c")), rows->chats["c"]);
}

TEST_F(ChatStoreTest, ChatRecordsNeverHoldAKeyAndLatestCopiesFollowTheLists) {
    ChatStore& s = *chats;
    ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(
        stores().apiConfigs(), Json::parse(R"([{"id":"api1","name":"New name","apiKey":"sk-SECRET"}])"))));
    test::storeRoles(stores().roles(), Json::parse(R"([{"id":"r1","name":"Edited"}])"));
    // The three entries in roles cover an id found in the role list, an entry without an id, and
    // an id that the list does not know.
    QCoro::waitFor(s.saveChatRecord(Json::parse(
        R"({"id":"c1","api":{"id":"api1","name":"Old","apiKey":"sk-SECRET"},"role":{"id":"r1","name":"Before"},)"
        R"("is_group_chat":true,"roles":[{"id":"r1","name":"Before"},{"name":"no id"},{"id":"gone","name":"Copy"}]})")));
    // Searching the whole dump catches a key left at any depth of the stored record.
    EXPECT_FALSE(QString::fromStdString(rows->chats["c1"].dump()).contains("SECRET"));

    const Json latest = QCoro::waitFor(s.getLatestChatRecordById("c1"));
    EXPECT_EQ(latest["api"].dump(), R"({"id":"api1","name":"New name","apiKey":""})");
    EXPECT_EQ(latest["role"]["name"], "Edited");
    // Only r1 is refreshed; the entries that cannot be looked up keep the copy saved with the chat
    // instead of being dropped.
    EXPECT_EQ(latest["roles"].dump(), R"([{"id":"r1","name":"Edited"},{"name":"no id"},{"id":"gone","name":"Copy"}])");

    // Openers of a chat page take the record without its messages, with the same fresh copies.
    QCoro::waitFor(s.appendChatMessage("c1", Json{{"role", "user"}, {"content", "hi"}, {"timestamp", "t"}}));
    ASSERT_TRUE(QCoro::waitFor(s.getLatestChatRecordById("c1")).contains("messages"));
    const Json bare = QCoro::waitFor(s.getLatestChatRecordById("c1", false));
    EXPECT_FALSE(bare.contains("messages"));
    EXPECT_EQ(bare["role"]["name"], "Edited");

    // A failed read does not throw here: the caller gets a minimal record with the id and an empty
    // message list.
    rows->failOn = "getChatRecord";
    EXPECT_EQ(QCoro::waitFor(s.getLatestChatRecordById("c1")).dump(), R"({"id":"c1","messages":[]})");
}

TEST_F(ChatStoreTest, DeleteGoesThroughTheRecycleBinAndReportsFailure) {
    ChatStore& s = *chats;
    QCoro::waitFor(s.saveChatRecord(Json::parse(R"({"id":"c1","title":"T"})")));
    QCoro::waitFor(s.appendChatMessage("c1", msg("user", "hello", "1")));
    // The import reads JSON files from this same folder, so the file has to go along with the
    // rows.
    test::writeFile(env->documentsPath() + "/chats/c1.json", R"({"id":"c1"})");
    ASSERT_TRUE(QCoro::waitFor(s.deleteChatRecord("c1")));
    EXPECT_FALSE(QFile::exists(env->documentsPath() + "/chats/c1.json"));
    EXPECT_TRUE(rows->chats.empty());
    EXPECT_TRUE(rows->messages.empty());
    const Json bin = QCoro::waitFor(RecycleBinService::instance().getDeletedConversations());
    ASSERT_EQ(bin.size(), 1u);
    EXPECT_EQ(bin[0]["messages"][0]["content"], "hello");

    // A chat whose rows could not be deleted is reported, and stays.
    QCoro::waitFor(s.saveChatRecord(Json::parse(R"({"id":"c2"})")));
    rows->failOn = "deleteChatRecord";
    EXPECT_FALSE(QCoro::waitFor(s.deleteChatRecord("c2")));
    EXPECT_EQ(rows->chats.count("c2"), 1u);

    // When the recycle bin cannot take it, nothing is deleted.
    rows->failOn.clear();
    // With a plain file in place of the folder, nothing can be stored inside it, which makes the
    // move to the bin fail.
    QDir(RecycleBinService::instance().recycleBinDir()).removeRecursively();
    test::writeFile(env->documentsPath() + "/recycle_bin", "a file where the folder belongs");
    EXPECT_FALSE(QCoro::waitFor(s.deleteChatRecord("c2")));
    EXPECT_EQ(rows->chats.count("c2"), 1u);
}

TEST_F(ChatStoreTest, LegacyImportStoresRowAndMessagesUnderOneId) {
    ChatStore& s = *chats;
    EXPECT_EQ(QCoro::waitFor(s.loadChatMetaAndMessagesFromFiles()), 0);
    const QString dir = env->documentsPath() + "/chats";
    // This record has its own id, which wins over the file name; the next one has none and is
    // stored under its base name, "file-b".
    test::writeFile(dir + "/file-a.json",
                    R"({"id":"rec-a","title":"A","messages":[{"role":"user","content":"x","timestamp":"1"}]})");
    test::writeFile(dir + "/file-b.json",
                    R"({"title":"B","messages":[{"role":"user","content":"y","timestamp":"2"}]})");
    test::writeFile(dir + "/broken.json", "{nope");
    QDir().mkpath(dir + "/c9/history");
    // Two of the four entries count: the unparsable file and the subfolder are passed over without
    // stopping the import.
    EXPECT_EQ(QCoro::waitFor(s.loadChatMetaAndMessagesFromFiles()), 2);
    EXPECT_EQ(rows->liveMessages("rec-a").size(), 1u);
    EXPECT_EQ(rows->chats["file-b"]["title"], "B");
    EXPECT_EQ(rows->liveMessages("file-b").size(), 1u);
    // A second import matches the same rows instead of duplicating them.
    EXPECT_EQ(QCoro::waitFor(s.loadChatMetaAndMessagesFromFiles()), 2);
    // The return value counts files handled, not new rows, so it is 2 again while the message
    // total stays at one per file.
    EXPECT_EQ(rows->messages.size(), 2u);
}
