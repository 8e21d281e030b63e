// Chat rows and message rows.
#include "storage/db_chat_row_store.h"
#include "support/db_test_support.h"

#include <set>

using namespace vorel;
using namespace vorel::test;

namespace {

// The bulk save test repeats this id as 'chat-1' in raw SQL, so the two must change together.
const QString kChat = QStringLiteral("chat-1");

// Leaves out the uuid, so a bulk save can match such a message only by its time, role and content.
Json msg(const std::string& role, const std::string& content, const std::string& ts) {
    return Json{{"role", role}, {"content", content}, {"timestamp", ts}};
}

// Splits seconds into minutes and seconds: ts(75) gives 10:01:15. The zero padding keeps the width
// fixed, so comparing the strings compares the times. Arguments must stay within 0 to 3599, as
// nothing carries into the hour.
std::string ts(int second) {
    return QStringLiteral("2025-03-01T10:%1:%2.000")
        .arg(second / 60, 2, 10, QLatin1Char('0'))
        .arg(second % 60, 2, 10, QLatin1Char('0'))
        .toStdString();
}

std::vector<std::string> contents(const Json& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m["content"].get<std::string>());
    return out;
}

// Returns the keys in iteration order. Tests compare the list as it is, so they pin the order of
// the fields as well as their presence.
std::vector<std::string> keys(const Json& obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
    return out;
}

}  // namespace

// Writes mostly go through the row store and are checked with plain SQL through cli(), so a wrong
// write cannot be hidden by a matching wrong read. The same route plants rows that the store
// itself would not write.
class DbChatRowStoreTest : public DbTest {
protected:
    // Pages backwards from the newest page the way the chat screen does, collecting page sizes.
    std::vector<size_t> pageAll(int limit, std::vector<std::string>* seen) {
        std::vector<size_t> sizes;
        std::optional<qint64> since;
        // The bound ends the loop if the cursor stops advancing. It must exceed the longest
        // expected walk, which is 37 reads for 250 messages at 7 per page.
        for (int guard = 0; guard < 100; ++guard) {
            const Json page = sync(chatRows.getChatMessagesPaginated(kChat, limit, since));
            // Recorded before the empty check, so each complete walk ends with a 0 in the sizes.
            sizes.push_back(page.size());
            if (page.empty()) break;
            // A page runs oldest first while the walk goes back in time, so each page is reversed
            // to make seen run newest first throughout.
            for (auto it = page.rbegin(); it != page.rend(); ++it) seen->push_back((*it)["content"].get<std::string>());
            // The cursor is the id of the oldest message on the page, and the next page holds what
            // comes before it.
            since = std::stoll(page[0]["id"].get<std::string>());
        }
        return sizes;
    }
};

TEST_F(DbChatRowStoreTest, ChatRowsStoreTheRecordWithDefaults) {
    sync(chatRows.saveChatMetaDataFromRecord(
        Json{{"id", "a"}, {"role", "r"}, {"messages", Json::array({msg("user", "x", ts(1))})}}));
    // cli() separates columns with '|', so the row can be split as long as no value contains that
    // character.
    const QStringList row = cli("SELECT title, created_at, updated_at, data FROM chats WHERE id = 'a';").split('|');
    EXPECT_EQ(row[0], "New Chat");
    // A new row takes one time for both columns when the record gives neither.
    EXPECT_EQ(row[1], row[2]);
    // Accepts a local-style ISO time with three or six fractional digits and no zone suffix.
    EXPECT_TRUE(row[1].contains(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$"))))
        << row[1].toStdString();
    // The title and time defaults go into the columns only; the stored JSON keeps what the caller
    // gave, minus the messages.
    EXPECT_EQ(row[3], R"({"id":"a","role":"r"})");

    // Without a row and without messages only the id comes back; a row with no live message has no
    // messages key.
    EXPECT_EQ(sync(chatRows.getChatRecord(QStringLiteral("none"))),
              (Json{{"id", "none"}, {"messages", Json::array()}}));
    EXPECT_EQ(sync(chatRows.getChatRecord(QStringLiteral("a"))), (Json{{"id", "a"}, {"role", "r"}}));

    // The last column selected is a comparison that yields 1 when created_at still has its first
    // value, so an update must not reset it.
    sync(chatRows.updateChatConfig(Json{{"id", "a"}, {"title", "T"}, {"updated_at", "2025-05-05T00:00:00.000"}}));
    EXPECT_EQ(
        cli("SELECT title || '|' || updated_at || '|' || (created_at = '" + row[1] + "') FROM chats WHERE id='a';"),
        "T|2025-05-05T00:00:00.000|1");
    // Updating an unknown id neither fails nor inserts: the count stays at the one row saved
    // above.
    sync(chatRows.updateChatConfig(Json{{"id", "missing"}}));
    EXPECT_EQ(cli("SELECT count(*) FROM chats;"), "1");
}

TEST_F(DbChatRowStoreTest, ChatListSummarisesSortsAndSkipsUnreadableRows) {
    sync(chatRows.saveChatMetaDataFromRecord(
        Json{{"id", "old"}, {"title", "Old"}, {"updated_at", "2025-01-01T00:00:00.000"}}));
    // Carries six fractional digits where the other chat has three, so both forms have to parse
    // and sort together. Its last_message is deliberately out of date compared with the messages
    // appended next.
    sync(chatRows.saveChatMetaDataFromRecord(Json{{"id", "group"},
                                                  {"updated_at", "2025-02-01T00:00:00.000123"},
                                                  {"is_group_chat", true},
                                                  {"roles", Json::array({"r1", "r2"})},
                                                  {"last_message", "stale"}}));
    sync(chatRows.appendChatMessage(QStringLiteral("group"), msg("user", "first", ts(1))));
    sync(chatRows.appendChatMessage(QStringLiteral("group"), msg("assistant", "newest", ts(9))));
    // This would be the newest message by time, but it is deleted straight away, so the summary
    // has to fall back to the one at ts(9).
    const qint64 deleted = sync(chatRows.appendChatMessage(QStringLiteral("group"), msg("user", "gone", ts(20))));
    sync(chatRows.deleteChatMessage(QStringLiteral("group"), QString::number(deleted)));
    // Inserted by SQL to get unreadable content in: one row holds no JSON at all, the other holds
    // valid JSON with a time that does not parse.
    cli("INSERT INTO chats VALUES ('bad-data', 't', 'c', 'u', 'not json');"
        "INSERT INTO chats VALUES ('bad-time', 't', 'c', 'u', '{\"updated_at\":\"yesterday\"}');");

    const Json list = sync(chatRows.getChatConfigs());
    ASSERT_EQ(list.size(), 2u) << "unreadable rows are skipped, the rest still listed";
    EXPECT_EQ(list[0]["id"], "group");
    // roles closes the list for a group chat and is absent for the other chat, while the remaining
    // keys appear even when the record never set them.
    EXPECT_EQ(keys(list[0]), (std::vector<std::string>{"id", "title", "created_at", "updated_at", "role", "mask", "api",
                                                       "last_message", "is_group_chat", "is_pinned", "roles"}));
    EXPECT_EQ(list[0]["title"], "New Chat");
    EXPECT_EQ(list[0]["last_message"], "newest");
    EXPECT_EQ(list[0]["roles"], Json::array({"r1", "r2"}));
    EXPECT_EQ(list[1]["id"], "old");
    // With no messages and no saved summary the key is still there, holding null.
    EXPECT_TRUE(list[1]["last_message"].is_null());
    EXPECT_FALSE(list[1].contains("roles"));
    EXPECT_EQ(list[1]["is_pinned"], false);
}

TEST_F(DbChatRowStoreTest, AppendFillsDefaultsAndReadFormsHaveTheirKeys) {
    const qint64 a = sync(chatRows.appendChatMessage(kChat, Json{{"role", "user"}, {"content", "hi"}}));
    const qint64 b = sync(chatRows.appendChatMessage(QStringLiteral("other"), Json{{"role", "assistant"},
                                                                                   {"content", "yo"},
                                                                                   {"sender", "Bob"},
                                                                                   {"timestamp", ts(5)},
                                                                                   {"uuid", "u-1"},
                                                                                   {"is_synced", true}}));
    // Ids rise across chats, since both messages live in one table.
    EXPECT_GT(b, a);
    const QStringList row =
        cli("SELECT timestamp, length(uuid), is_deleted, is_synced FROM messages WHERE id = " + QString::number(a) +
            ";")
            .split('|');
    EXPECT_FALSE(row[0].isEmpty());
    // A missing uuid is filled with a 36-character one, and both flags start at 0.
    EXPECT_EQ(row.mid(1), (QStringList{"36", "0", "0"}));

    const Json read = sync(chatRows.getChatMessages(QStringLiteral("other")));
    EXPECT_EQ(keys(read[0]), (std::vector<std::string>{"id", "role", "content", "timestamp", "sender", "is_synced"}));
    EXPECT_EQ(read[0]["id"], std::to_string(b));
    // Saved as true but read back as the number 1, so callers must not expect a boolean.
    EXPECT_EQ(read[0]["is_synced"], 1);
    const Json synced = sync(chatRows.getAllChatMessages(QStringLiteral("other")));
    // This form also carries the uuid, the deletion flag and an explicit null for an unset avatar,
    // whereas the plain read above has no sender_avatar key.
    EXPECT_EQ(keys(synced[0]), (std::vector<std::string>{"id", "uuid", "role", "content", "timestamp", "is_deleted",
                                                         "sender", "sender_avatar"}));
    EXPECT_TRUE(synced[0]["sender_avatar"].is_null());
    EXPECT_EQ(synced[0]["uuid"], "u-1");
    // The upper-case keyword finds "yo", so matching ignores case for these letters.
    const Json found = sync(chatRows.searchChatMessages(QStringLiteral("other"), QStringLiteral("YO")));
    EXPECT_EQ(keys(found[0]), (std::vector<std::string>{"id", "role", "content", "timestamp", "sender"}));
}

TEST_F(DbChatRowStoreTest, BulkSaveMatchesByUuidThenByTimeRoleAndContent) {
    const qint64 keep = sync(chatRows.appendChatMessage(
        kChat, Json{{"role", "user"}, {"content", "one"}, {"timestamp", ts(1)}, {"uuid", "u-keep"}}));
    // Needs raw SQL because appendChatMessage always fills in a uuid, and this row must start
    // without one.
    cli("INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted) VALUES "
        "('chat-1', 'assistant', 'two', '" +
        QString::fromStdString(ts(2)) + "', NULL, 0);");
    const qint64 gone = sync(chatRows.appendChatMessage(
        kChat, Json{{"role", "user"}, {"content", "three"}, {"timestamp", ts(3)}, {"uuid", "u-gone"}}));
    // Deleted first so that the bulk save below has to bring the row back under its old id.
    sync(chatRows.deleteChatMessage(kChat, QString::number(gone)));

    sync(chatRows.saveChatMessages(
        kChat, Json::array({
                   Json{{"role", "user"}, {"content", "one edited"}, {"timestamp", ts(1)}, {"uuid", "u-keep"}},
                   msg("assistant", "two", ts(2)),     // same time, role and text: the stored row
                   msg("user", "also at two", ts(2)),  // same time only: a message of its own
                   Json{{"role", "user"}, {"content", "three"}, {"timestamp", ts(3)}, {"uuid", "u-gone"}},  // revived
                   Json{{"role", "user"}, {"content", "new"}, {"id", "999"}},
               })));

    const Json all = sync(chatRows.getAllChatMessages(kChat));
    // Three rows existed, deleted one included; only "also at two" and "new" are added.
    ASSERT_EQ(all.size(), 5u);
    std::map<std::string, Json> byContent;
    for (const auto& m : all) byContent[m["content"].get<std::string>()] = m;
    // The text changed but the uuid matched, so the stored row was updated in place and kept its
    // id.
    EXPECT_EQ(byContent["one edited"]["id"], std::to_string(keep));
    EXPECT_EQ(byContent["one edited"]["uuid"], "u-keep");
    EXPECT_EQ(byContent["two"]["uuid"].get<std::string>().size(), 36u) << "a matched row without uuid gets one";
    EXPECT_EQ(byContent["three"]["id"], std::to_string(gone));
    EXPECT_EQ(byContent["three"]["is_deleted"], 0);
    EXPECT_NE(byContent["new"]["id"], "999") << "the row id never comes from the record";
    std::set<std::string> uuids;
    for (const auto& m : all) uuids.insert(m["uuid"].get<std::string>());
    // Five distinct values show that each row ended up with a uuid of its own; reading a null as a
    // string would already have thrown.
    EXPECT_EQ(uuids.size(), 5u);

    // A failing element rolls the whole list back.
    EXPECT_FALSE(
        failureOf(chatRows.saveChatMessages(kChat, Json::array({msg("user", "rolled back", ts(7)), 42}))).isEmpty());
    // The first element was valid and the number 42 was not, so an unchanged count shows that the
    // valid one was undone too.
    EXPECT_EQ(sync(chatRows.getAllChatMessages(kChat)).size(), 5u);
}

TEST_F(DbChatRowStoreTest, PagingWalksBackWithoutGapsOrRepeats) {
    struct Case {
        const char* name;
        int count;
        // Chooses the way the messages are stored, and with it how the expected order is worked
        // out below.
        bool bulkOutOfOrder;
        int limit;
        std::vector<size_t> pages;
    };
    // 250 messages at 7 per page make 35 full pages (245), one page of 5 and the closing empty
    // read.
    std::vector<size_t> sevens(35, 7);
    sevens.insert(sevens.end(), {5, 0});
    const Case cases[] = {
        {"empty chat", 0, false, 100, {0}},
        {"bulk-saved with timestamps out of id order and shared timestamps", 250, true, 100, {100, 100, 50, 0}},
        {"pages that split messages of one timestamp", 250, true, 7, sevens},
        {"appended one after another", 250, false, 100, {100, 100, 50, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty table, or messages of the previous case would show up in
        // its pages.
        sync(db->execute(QStringLiteral("DELETE FROM messages")));
        std::vector<std::string> expected;  // newest first
        if (c.bulkOutOfOrder) {
            Json list = Json::array();
            // Ids rise while times fall, and every time is shared by two messages.
            for (int i = 0; i < c.count; ++i) list.push_back(msg("user", "m" + std::to_string(i), ts(1000 - i / 2)));
            sync(chatRows.saveChatMessages(kChat, list));
            // Messages 0 and 1 share the newest time, 2 and 3 the next, and within a pair the
            // higher id counts as newer: m1, m0, m3, m2 and so on. So an even index maps to its
            // successor and an odd one to its predecessor, which needs an even count. With 7 per
            // page the first page ends on m7 and the next must start with its twin m6, which a
            // cursor on time alone would skip or repeat.
            for (int i = 0; i < c.count; ++i) expected.push_back("m" + std::to_string(i % 2 == 0 ? i + 1 : i - 1));
        } else {
            for (int i = 0; i < c.count; ++i)
                sync(chatRows.appendChatMessage(kChat, msg("user", "m" + std::to_string(i), ts(i))));
            for (int i = c.count - 1; i >= 0; --i) expected.push_back("m" + std::to_string(i));
        }
        std::vector<std::string> seen;
        EXPECT_EQ(pageAll(c.limit, &seen), c.pages);
        EXPECT_EQ(seen, expected);
    }
    // Each page runs oldest first.
    const Json first = sync(chatRows.getChatMessagesPaginated(kChat, 3, std::nullopt));
    ASSERT_EQ(first.size(), 3u);
    EXPECT_LT(first[0]["timestamp"].get<std::string>(), first[2]["timestamp"].get<std::string>());
}

TEST_F(DbChatRowStoreTest, SoftDeletesKeepRowsForSync) {
    std::vector<qint64> ids;
    for (int i = 0; i < 25; ++i)
        ids.push_back(sync(chatRows.appendChatMessage(kChat, msg("user", "m" + std::to_string(i), ts(i)))));
    sync(chatRows.markMessagesAsSynced(kChat, {QString::number(ids[0]), QString::number(ids[1])}));
    // 23 messages are unsynced at this point, but one call returns at most ten, oldest first.
    EXPECT_EQ(contents(sync(chatRows.getUnsyncedMessages(kChat))),
              (std::vector<std::string>{"m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10", "m11"}));

    // The given message itself is kept: starting from the last one deletes nothing, so the count
    // stays at 25.
    sync(chatRows.deleteChatMessagesSince(kChat, QString::number(ids[24])));
    EXPECT_EQ(sync(chatRows.getChatMessagesCount(kChat)), 25);
    sync(chatRows.deleteChatMessage(kChat, QString::number(ids[0])));
    EXPECT_EQ(sync(chatRows.getChatMessagesCount(kChat)), 24);
    // m0 was marked as synced above. Deleting it clears that mark, which puts it back at the head
    // of the upload queue.
    EXPECT_EQ(sync(chatRows.getUnsyncedMessages(kChat))[0]["content"], "m0") << "a deletion is uploaded too";
    sync(chatRows.deleteChatMessagesSince(kChat, QString::number(ids[1])));
    // Everything after m1 is now deleted and m0 already was, which leaves m1 as the only live
    // message.
    EXPECT_EQ(contents(sync(chatRows.getChatMessages(kChat))), (std::vector<std::string>{"m1"}));
    const Json all = sync(chatRows.getAllChatMessages(kChat));
    // The deleted rows are still returned here with their flag set, so a sync can see them.
    EXPECT_EQ(all.size(), 25u);
    EXPECT_EQ(all[0]["is_deleted"], 1);

    // An id that is not a number fails before anything is written; a batch with one rolls back whole.
    EXPECT_TRUE(failureOf(chatRows.deleteChatMessage(kChat, QStringLiteral("abc"))).contains("FormatException"));
    EXPECT_FALSE(
        failureOf(chatRows.markMessagesAsSynced(kChat, {QString::number(ids[5]), QStringLiteral("x")})).isEmpty());
    // Only m1 still counts: m0 lost its mark when it was deleted, and the valid id in the failed
    // batch was rolled back with the bad one.
    EXPECT_EQ(cli("SELECT count(*) FROM messages WHERE is_synced = 1;"), "1");

    sync(chatRows.deleteAllChatMessages(kChat));
    EXPECT_EQ(sync(chatRows.getChatMessagesCount(kChat)), 0);
    // Clearing the chat also takes away the mark m1 still had.
    EXPECT_EQ(cli("SELECT count(*) FROM messages WHERE is_synced = 1;"), "0");

    sync(chatRows.saveChatMetaDataFromRecord(Json{{"id", toStd(kChat)}}));
    sync(chatRows.deleteChatRecord(kChat));
    // Deleting the chat record removes its messages from the table as well, not just from the live
    // count.
    EXPECT_EQ(cli("SELECT (SELECT count(*) FROM messages) + (SELECT count(*) FROM chats);"), "0");
}

TEST_F(DbChatRowStoreTest, UpdateSetsOnlyGivenColumns) {
    const qint64 id =
        sync(chatRows.appendChatMessage(kChat, Json{{"role", "assistant"}, {"content", "a"}, {"sender", "Bob"}}));
    // A null in the patch clears the column, while a key left out, such as role, keeps its stored
    // value.
    sync(chatRows.updateChatMessage(kChat, QString::number(id),
                                    Json{{"content", "b"}, {"sender", nullptr}, {"is_synced", 1}}));
    // An empty patch has no column to set and must pass as a no-op.
    sync(chatRows.updateChatMessage(kChat, QString::number(id), Json::object()));
    // The id exists but belongs to another chat, so the content stays "b": both the chat and the
    // message id have to match.
    sync(chatRows.updateChatMessage(QStringLiteral("other chat"), QString::number(id), Json{{"content", "c"}}));
    EXPECT_EQ(cli("SELECT role || '|' || content || '|' || ifnull(sender, 'NULL') || '|' || is_synced FROM messages;"),
              "assistant|b|NULL|1");
}

TEST_F(DbChatRowStoreTest, KeywordSearchMatchesLiterally) {
    // The texts come in near pairs: were '_' and '%' treated as SQL wildcards, "a_c" would also
    // find "abc" and "0%" would also find "1000 sure".
    for (const char* text : {"abc", "a_c", "100% sure", "1000 sure", "C:\\path", "Hello World"})
        sync(chatRows.appendChatMessage(kChat, Json{{"role", "user"}, {"content", text}}));
    struct Case {
        const char* keyword;
        std::vector<std::string> matches;
    };
    // Results come newest first, as the empty keyword shows by matching all six in reverse order
    // of insertion. The third keyword is a single backslash followed by p.
    const Case cases[] = {
        {"a_c", {"a_c"}},
        {"0%", {"100% sure"}},
        {"\\p", {"C:\\path"}},
        {"hello", {"Hello World"}},
        {"", {"Hello World", "C:\\path", "1000 sure", "100% sure", "a_c", "abc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        EXPECT_EQ(contents(sync(chatRows.searchChatMessages(kChat, QString::fromUtf8(c.keyword)))), c.matches);
    }
}

TEST_F(DbChatRowStoreTest, PersistentMemoryFlagLooksAtEveryReadableChat) {
    struct Case {
        const char* name;
        // Value tuples pasted behind VALUES in the INSERT below. An empty string skips the
        // statement, which would not be valid SQL without a tuple.
        QString rows;
        bool expected;
    };
    // Only a JSON true counts, not the text "true". In the last case a NULL, an array and broken
    // JSON come before the flagged chat, so the scan has to step over them instead of stopping.
    const Case cases[] = {
        {"no chats", "", false},
        {"flag as text does not count", "('a', '{\"persistent_memory_enabled\":\"true\"}')", false},
        {"one chat with the flag", "('a', '{}'), ('b', '{\"persistent_memory_enabled\":true}')", true},
        {"a bad row before the flagged chat",
         "('a', NULL), ('b', '[1]'), ('c', 'oops'), "
         "('d', '{\"persistent_memory_enabled\":true}')",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sync(db->execute(QStringLiteral("DELETE FROM chats")));
        if (!c.rows.isEmpty()) cli("INSERT INTO chats (id, data) VALUES " + c.rows + ";");
        EXPECT_EQ(sync(chatRows.hasAnyPersistentMemoryEnabled()), c.expected);
    }
}

TEST_F(DbChatRowStoreTest, TouchChangesOnlyTheTimeAndLastMessage) {
    DbChatRowStore& rows = chatRows;
    Json record = {{"id", "c1"}, {"title", "T"}, {"updated_at", "2024-01-01T00:00:00.000"}, {"memory", {{"on", true}}}};
    sync(rows.saveChatMetaDataFromRecord(record));
    // Another caller saves a field meanwhile; the touch must not undo it.
    record["title"] = "Renamed";
    sync(rows.updateChatConfig(record));
    sync(rows.touchChat("c1", "2024-02-02T10:00:00.000", QString("hello")));
    // getChatRecord returns the stored JSON, so these checks show that the touch changed the time
    // and summary there and left the rest, nested memory object included, as last saved.
    Json stored = sync(rows.getChatRecord("c1"));
    EXPECT_EQ(stored["title"], "Renamed");
    EXPECT_EQ(stored["memory"]["on"], true);
    EXPECT_EQ(stored["updated_at"], "2024-02-02T10:00:00.000");
    EXPECT_EQ(stored["last_message"], "hello");

    // Touching an unknown id must not create a chat, so the list below may not mention it.
    sync(rows.touchChat("missing", "2024-02-02T10:00:00.000", std::nullopt));
    EXPECT_FALSE(sync(rows.getChatConfigs()).dump().find("missing") != std::string::npos);
}

TEST_F(DbChatRowStoreTest, ImportStoresRowAndMessagesTogetherOrNothing) {
    DbChatRowStore& rows = chatRows;
    Json messages = Json::array({{{"role", "user"}, {"content", "a"}, {"timestamp", "2024-01-01T00:00:00.000"}},
                                 {{"role", "assistant"}, {"content", "b"}, {"timestamp", "2024-01-01T00:00:01.000"}}});
    sync(rows.importChat(Json{{"id", "old"}, {"title", "Old chat"}}, messages));
    EXPECT_EQ(sync(rows.getChatMessagesCount("old")), 2);

    // Two good messages precede the bad element, so the import fails only after it has been given
    // something valid to store.
    Json broken = messages;
    broken.push_back("not a message");
    EXPECT_FALSE(failureOf(rows.importChat(Json{{"id", "other"}, {"title", "X"}}, broken)).isEmpty());
    // Neither good message may remain after the failure.
    EXPECT_EQ(sync(rows.getChatMessagesCount("other")), 0);
    EXPECT_EQ(sync(rows.getChatRecord("other")).value("title", ""), "") << "the row rolled back with the messages";
}
