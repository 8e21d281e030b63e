#include "storage/db_message_sync_rows.h"

#include "platform/log.h"

namespace vorel {

QCoro::Task<Json> DbMessageSyncRows::getUnsyncedMessages(QString chatId) {
    auto read = m_db.getUnsyncedMessages(std::move(chatId));
    co_return co_await std::move(read);
}

QCoro::Task<QStringList> DbMessageSyncRows::markMessagesAsSynced(QString chatId, Json sent) {
    // Only a row whose text and deletion flag are still the ones sent is marked, in one statement
    // per row, so an edit saved while the upload was on the way keeps its row unsynced.
    auto job = [chat = toStd(chatId), sent = std::move(sent)](DbHandle& db) {
        QStringList marked;
        for (const Json& row : sent) {
            const QString id = jsonText(row, "id");
            bool ok = false;
            const qint64 rowId = id.toLongLong(&ok);
            if (!ok) continue;
            const Json content = row.contains("content") ? row["content"] : Json(nullptr);
            const Json deleted =
                row.contains("is_deleted") && !row["is_deleted"].is_null() ? row["is_deleted"] : Json(0);
            const int changed = db.run(
                "UPDATE messages SET is_synced = 1 WHERE id = ? AND chat_id = ? AND content IS ? AND is_deleted = ?",
                {rowId, chat, content, deleted});
            if (changed > 0) marked << id;
        }
        return marked;
    };
    auto run = m_db.transaction(std::move(job));
    co_return co_await std::move(run);
}

}  // namespace vorel
