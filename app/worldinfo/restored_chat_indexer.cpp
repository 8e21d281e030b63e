/*
 * Rebuilds the persistent-memory index of the chats that a restore left waiting. The waiting list
 * is read once, then the chats are handled one after another: record, flag, stored messages,
 * rebuild, and last the removal from the list. A chat that fails is logged and stays listed while
 * the walk goes on with the next one. A rebuild starts by clearing the chat's rows, so repeating
 * it leaves no duplicates.
 */
#include "worldinfo/restored_chat_indexer.h"

#include "core/error_text.h"
#include "core/json.h"
#include "platform/log.h"
#include "storage/backup/restore_rows.h"
#include "storage/db/db_handle.h"
#include "storage/db/db_service.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "worldinfo/persistent_memory_service.h"

namespace vorel {

namespace {

// Progress lines at most this many messages apart, so a long chat does not flood the log.
constexpr int kLogEvery = 1000;

bool persistentMemoryOn(const Json& record) {
    const Json* flag = jsonMember(record, "persistent_memory_enabled");
    return flag && *flag == Json(true);
}

}  // namespace

// The outer handler covers the listing and the marking, the inner one the work on a single chat. A
// failed marking therefore ends the walk, yet the count reached so far is still answered.
QCoro::Task<int> RestoredChatIndexer::run(std::shared_ptr<AppStores> stores) {
    int indexed = 0;
    try {
        auto listing = [](DbHandle& db) { return RestoreRows::chatsAwaitingIndex(db); };
        const QStringList chats = co_await stores->database().run(std::move(listing));
        if (chats.isEmpty()) co_return 0;
        logLine(QStringLiteral("恢复的聊天待建永久记忆索引: %1 个").arg(chats.size()));
        // One instance serves the whole walk, so the word segmenter is set up once. Without a
        // segmenter every rebuild answers a failure text and those chats stay listed.
        PersistentMemoryService index(stores->database());
        for (qsizetype i = 0; i < chats.size(); ++i) {
            const QString chatId = chats[i];
            bool done = true;
            try {
                const Json record = co_await stores->chats().getChatRecord(chatId, false);
                // A chat with persistent memory off skips the rebuild, keeps `done` true and is
                // taken off the list below.
                if (persistentMemoryOn(record)) {
                    const Json stored = co_await stores->chats().getChatMessages(chatId);
                    QList<Json> messages;
                    if (stored.is_array())
                        for (const Json& m : stored) messages << m;
                    logLine(QStringLiteral("重建恢复聊天的永久记忆索引 (%1/%2): %3, %4 条消息")
                                .arg(i + 1)
                                .arg(chats.size())
                                .arg(chatId)
                                .arg(messages.size()));
                    // Shared, because copies of the callback must see one counter. With 2500
                    // messages reported in steps of 100, lines appear at 1000 and 2000; 2500 is
                    // left to the line after the rebuild.
                    auto lastLogged = std::make_shared<int>(0);
                    auto progress = [chatId, lastLogged](int processed, int total, const QString&) {
                        if (processed - *lastLogged < kLogEvery || processed >= total) return;
                        *lastLogged = processed;
                        logLine(QStringLiteral("永久记忆索引进度: %1 %2/%3").arg(chatId).arg(processed).arg(total));
                    };
                    const QString failure = co_await index.rebuildChatIndex(chatId, messages, progress);
                    if (failure.isEmpty()) {
                        ++indexed;
                        logLine(QStringLiteral("恢复聊天的永久记忆索引已建好: ") + chatId);
                    } else {
                        // Kept on the list: the next start tries again.
                        done = false;
                        logLine(QStringLiteral("恢复聊天的永久记忆索引未完成: ") + chatId + QStringLiteral(", ") +
                                failure);
                    }
                }
            } catch (const std::exception& e) {
                done = false;
                logLine(QStringLiteral("恢复聊天的永久记忆索引失败: ") + chatId + QStringLiteral(", ") + errorText(e));
            }
            if (!done) continue;
            auto marking = [chatId](DbHandle& db) { RestoreRows::chatIndexed(db, chatId); };
            co_await stores->database().run(std::move(marking));
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("恢复聊天的永久记忆索引失败: ") + errorText(e));
    }
    co_return indexed;
}

}  // namespace vorel
