// Chats brought back by a restore get their persistent memory index at the next start.
#include "worldinfo/restored_chat_indexer.h"

#include "storage/backup/backup_fixture.h"
#include "worldinfo/persistent_memory_service.h"

using namespace vorel;
using namespace vorel::test;

namespace {

// Builds a world with chats, archives it and swaps in an empty one, so a restore and the following
// start can be played through in a single test.
class RestoredChatIndexerTest : public AppTest {
protected:
    // Two chats of three messages (one of them deleted), one with persistent memory on; archived,
    // and the test goes on in a fresh world.
    QString archiveOfTwoChats() {
        for (const auto& [id, data] : {std::pair{"remembers", R"({"title":"R","persistent_memory_enabled":true})"},
                                       std::pair{"forgets", R"({"title":"F","persistent_memory_enabled":false})"}}) {
            sql(*env, "INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)",
                {id, id, "2024-01-01T00:00:00.000", "2024-01-01T00:00:00.000", data});
            // Numbers the messages within a chat. It gives the seconds of the timestamp, 01 to 03,
            // and the end of the uuid; the chat id in front keeps the uuids of the two chats
            // apart, as in remembers1 and forgets1.
            int n = 0;
            for (const auto& [content, deleted] : {std::pair{"the lighthouse keeper waved at the ferry", 0},
                                                   std::pair{"storm warnings along the northern coast", 0},
                                                   std::pair{"a deleted remark", 1}})
                sql(*env,
                    "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                    "VALUES (?, 'user', ?, ?, ?, ?, 0)",
                    {id, content, "2024-01-01T00:00:0" + std::to_string(++n), std::string(id) + std::to_string(n),
                     deleted});
        }
        const QString archive = shelf.keep(createArchive(*env));
        // The old world is destroyed before the new one is built. Assigning directly would
        // construct the second while the first still exists.
        env.reset();
        env = std::make_unique<TestEnv>();
        return archive;
    }
    // Uses a new service for each count, so the answer comes from the rows in the current world's
    // database and not from anything an earlier service remembered.
    int indexed(const char* chat) {
        PersistentMemoryService index(env->stores().database());
        return QCoro::waitFor(index.getChatIndexCount(QString::fromLatin1(chat)));
    }
    // The chats waiting for an index are listed in a table of their own, and the table's existence
    // is the signal that work is left.
    bool listLeft() {
        return !rowsOf(*env, "SELECT name FROM sqlite_master WHERE name = 'memory_index_pending'").empty();
    }

    ArchiveShelf shelf;
};

TEST_F(RestoredChatIndexerTest, RestoredChatsWithPersistentMemoryAreIndexedOnceAtTheNextStart) {
    const QString archive = archiveOfTwoChats();
    ASSERT_TRUE(restoreAll(*env, archive).ok);
    EXPECT_EQ(indexed("remembers"), 0) << "the restore itself writes past the index";
    EXPECT_TRUE(listLeft());

    // The answer counts chats, not messages: one chat was indexed, although two rows were written
    // for it.
    EXPECT_EQ(QCoro::waitFor(RestoredChatIndexer::run(storesOf(*env))), 1);
    EXPECT_EQ(indexed("remembers"), 2) << "every stored message, the deleted one left out";
    EXPECT_EQ(indexed("forgets"), 0) << "a chat without persistent memory keeps no index";
    PersistentMemoryService index(env->stores().database());
    const QList<Json> hits = QCoro::waitFor(index.searchMessages("remembers", "lighthouse keeper", 5));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(jsonText(hits[0], "content"), "the lighthouse keeper waved at the ferry");

    EXPECT_FALSE(listLeft()) << "the list goes with its last chat";
    EXPECT_EQ(QCoro::waitFor(RestoredChatIndexer::run(storesOf(*env))), 0) << "the next start has nothing to do";
}

}  // namespace
