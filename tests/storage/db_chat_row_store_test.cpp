#include "storage/db_chat_row_store.h"
#include "db_test_support.h"

using namespace vorel;
using namespace vorel::test;

namespace {
class DbChatRowStoreTest : public DbTest {};
}  // namespace

TEST_F(DbChatRowStoreTest, TouchChangesOnlyTheTimeAndLastMessage) {
    DbChatRowStore rows;
    Json record = {{"id", "c1"}, {"title", "T"}, {"updated_at", "2024-01-01T00:00:00.000"}, {"memory", {{"on", true}}}};
    sync(rows.saveChatMetaDataFromRecord(record));
    // Another caller saves a field meanwhile; the touch must not undo it.
    record["title"] = "Renamed";
    sync(rows.updateChatConfig(record));
    sync(rows.touchChat("c1", "2024-02-02T10:00:00.000", QString("hello")));
    Json stored = sync(rows.getChatRecord("c1"));
    EXPECT_EQ(stored["title"], "Renamed");
    EXPECT_EQ(stored["memory"]["on"], true);
    EXPECT_EQ(stored["updated_at"], "2024-02-02T10:00:00.000");
    EXPECT_EQ(stored["last_message"], "hello");

    sync(rows.touchChat("missing", "2024-02-02T10:00:00.000", std::nullopt));
    EXPECT_FALSE(sync(rows.getChatConfigs()).dump().find("missing") != std::string::npos);
}

TEST_F(DbChatRowStoreTest, ImportStoresRowAndMessagesTogetherOrNothing) {
    DbChatRowStore rows;
    Json messages = Json::array({{{"role", "user"}, {"content", "a"}, {"timestamp", "2024-01-01T00:00:00.000"}},
                                 {{"role", "assistant"}, {"content", "b"}, {"timestamp", "2024-01-01T00:00:01.000"}}});
    sync(rows.importChat(Json{{"id", "old"}, {"title", "Old chat"}}, messages));
    EXPECT_EQ(sync(rows.getChatMessagesCount("old")), 2);

    Json broken = messages;
    broken.push_back("not a message");
    EXPECT_FALSE(failureOf(rows.importChat(Json{{"id", "other"}, {"title", "X"}}, broken)).isEmpty());
    EXPECT_EQ(sync(rows.getChatMessagesCount("other")), 0);
    EXPECT_EQ(sync(rows.getChatRecord("other")).value("title", ""), "") << "the row rolled back with the messages";
}
