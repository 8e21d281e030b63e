#include "storage/db_message_sync_rows.h"

namespace vorel {

QCoro::Task<Json> DbMessageSyncRows::getUnsyncedMessages(QString chatId) {
    co_return co_await m_rows.getUnsyncedMessages(std::move(chatId));
}

QCoro::Task<QStringList> DbMessageSyncRows::markMessagesAsSynced(QString chatId, Json sent) {
    co_return co_await m_rows.markSentMessagesAsSynced(std::move(chatId), std::move(sent));
}

}  // namespace vorel
