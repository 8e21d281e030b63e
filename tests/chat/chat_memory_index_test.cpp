/*
 * Runs ChatMemoryIndex's rebuild, clear, count and memory book calls inside a test app whose chat
 * messages sit in the app's store while the search index is a fake. The fixture hands the fake to
 * the message managers through a factory, then adds the chat that the index tests work on. Calls
 * go in through ChatMemoryIndex, and the tests read the outcome from the progress lines, the
 * fake's counters, the chat's persistent memory setting and the stores. The fake and the test
 * share one object, so a failure set by the test takes effect at the next rebuild.
 */
#include "chat/chat_memory_index.h"

#include "core/json.h"
#include "shell/app_context.h"
#include "storage/chat_meta_manager.h"
#include "storage/message_index.h"
#include "storage/message_manager.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/knowledge_book_store.h"
#include "support/task_failure.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <stdexcept>

using namespace vorel;

namespace {

const char* const kMemoryChatId = "memory-chat";

// An index that reports its rebuild in batches of 100 as the real one does, or fails when told.
class BatchingIndex : public MessageIndex {
public:
    // The calls for single messages do nothing here, so `indexed` moves only through a rebuild or
    // a clear.
    QCoro::Task<void> addMessageToIndex(QString, QString, QString, QString, QString) override { co_return; }
    QCoro::Task<void> updateMessageInIndex(QString, QString, QString) override { co_return; }
    QCoro::Task<void> deleteMessageFromIndex(QString, QString) override { co_return; }
    QCoro::Task<void> clearChatIndex(QString) override {
        indexed = 0;
        ++clears;
        co_return;
    }
    QCoro::Task<void> deleteChatIndexSince(QString, QString) override { co_return; }
    QCoro::Task<Json> searchMessages(QString, QString, int) override { co_return Json::array(); }
    QCoro::Task<qint64> getChatIndexCount(QString) override { co_return indexed; }
    // Reports the count before each batch and once at the end: 250 messages give 0 (clearing), 0,
    // 100, 200 and 250. The first two carry the same numbers and differ only in their stage.
    QCoro::Task<void> rebuildChatIndexWithProgress(QString, Json messages, Progress progress) override {
        const int total = int(messages.size());
        progress(0, total, QStringLiteral("clearing"));
        for (int done = 0; done < total; done += 100) {
            progress(done, total, QStringLiteral("batch"));
            // The failure strikes from the second batch on, so a test needs more than 100 messages
            // to see it. With 150 it is thrown at done = 100, before `indexed` is set, and the old
            // count stays.
            if (!failure.isEmpty() && done >= 100) throw std::runtime_error(failure.toStdString());
        }
        indexed = total;
        progress(total, total, QStringLiteral("done"));
        co_return;
    }

    qint64 indexed = 0;
    int clears = 0;
    QString failure;
};

class ChatMemoryIndexTest : public test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        index = std::make_shared<BatchingIndex>();
        // The factory returns the same shared object at each call, so what the test sets or reads
        // on `index` is what the manager uses.
        env->chat().messages->setIndexFactory([i = index] { return i; });
        QCoro::waitFor(env->chat().chatList->addChatRecord(Json{{"id", kMemoryChatId}, {"title", "Memory"}}));
    }

    void addMessages(int count) {
        AppStores& storage = env->stores();
        for (int i = 0; i < count; ++i)
            QCoro::waitFor(storage.chats().appendChatMessage(kMemoryChatId, Json{{"role", "user"}, {"content", "m"}}));
    }

    std::shared_ptr<BatchingIndex> index;
};

TEST_F(ChatMemoryIndexTest, ARebuildShowsEachProgressLineOnceAndEndsWithTheFullCount) {
    addMessages(250);
    QStringList lines;
    QCoro::waitFor(
        ChatMemoryIndex::rebuild(*env->chat().messages, kMemoryChatId, [&](const QString& l) { lines << l; }));
    EXPECT_EQ(
        lines,
        (QStringList{"Preparing to rebuild index... 250 messages", "Preparing to rebuild index... 0/250 messages",
                     "Preparing to rebuild index... 100/250 messages", "Preparing to rebuild index... 200/250 messages",
                     "Preparing to rebuild index... 250/250 messages"}));
    // The fake counts the messages it was handed, so 250 here shows that the rebuild passed on the
    // whole chat.
    EXPECT_EQ(QCoro::waitFor(ChatMemoryIndex::indexCount(*env->chat().messages, kMemoryChatId)), 250);
}

TEST_F(ChatMemoryIndexTest, IndexActionsFailLoudlyAndLeaveTheChatsIndexingSettingAsItWas) {
    addMessages(150);
    auto manager = env->chat().messages->instance(kMemoryChatId);
    // The setting has to start off, or the later checks that it is still off would prove nothing.
    ASSERT_FALSE(manager->persistentMemoryEnabled());
    index->failure = QStringLiteral("insert failed");
    // The error thrown inside the index has to come out of rebuild with its text unchanged.
    const QString failure =
        test::failureOf(ChatMemoryIndex::rebuild(*env->chat().messages, kMemoryChatId, [](const QString&) {}));
    EXPECT_EQ(failure, QStringLiteral("insert failed"));
    EXPECT_FALSE(manager->persistentMemoryEnabled()) << "a chat whose setting is off does not start indexing";

    QCoro::waitFor(ChatMemoryIndex::clear(*env->chat().messages, kMemoryChatId));
    // One clear in all: the failed rebuild before it did not go through clearChatIndex.
    EXPECT_EQ(index->clears, 1);
    EXPECT_FALSE(manager->persistentMemoryEnabled());
    EXPECT_EQ(QCoro::waitFor(env->stores().chats().getChatMessagesCount(kMemoryChatId)), 150)
        << "clearing the index never touches the messages";

    // The opposite case: a setting that is on has to survive a rebuild that succeeds.
    manager->setPersistentMemoryEnabled(true);
    index->failure.clear();
    QCoro::waitFor(ChatMemoryIndex::rebuild(*env->chat().messages, kMemoryChatId, [](const QString&) {}));
    EXPECT_TRUE(manager->persistentMemoryEnabled());
}

TEST_F(ChatMemoryIndexTest, CreatingTheMemoryBookTwiceKeepsOneFileSelectedOnce) {
    AppStores& storage = env->stores();
    // The file name comes from the role name: "&" and "!" are dropped, the two spaces become two
    // underscores and "KB.txt" is added.
    EXPECT_EQ(QCoro::waitFor(ChatMemoryIndex::createMemoryBook(storage.knowledgeBooks(), QStringLiteral("Role & Me!"))),
              QStringLiteral("Role__MeKB.txt"));
    // Text written between the two calls shows at the end whether the second one emptied the file.
    QCoro::waitFor(storage.knowledgeBooks().appendKnowledgeBookContent(QStringLiteral("Role__MeKB.txt"), {QStringLiteral("kept")}));
    EXPECT_EQ(QCoro::waitFor(ChatMemoryIndex::createMemoryBook(storage.knowledgeBooks(), QStringLiteral("Role & Me!"))),
              QStringLiteral("Role__MeKB.txt"));
    EXPECT_EQ(QCoro::waitFor(storage.knowledgeBooks().getSelectedKnowledgeBooks()), QStringList{"Role__MeKB.txt"});
    EXPECT_EQ(QCoro::waitFor(storage.knowledgeBooks().getKnowledgeBooks()).count(QStringLiteral("Role__MeKB.txt")), 1);
    EXPECT_TRUE(QCoro::waitFor(storage.knowledgeBooks().readKnowledgeBookContent(QStringLiteral("Role__MeKB.txt"))).contains("kept"));
}

}  // namespace
