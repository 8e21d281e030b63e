/*
 * Gives the automatic upload its view of the chat rows by forwarding both calls to one chat row
 * store.
 */
#pragma once

#include "platform/vorel_export.h"
#include "storage/db_chat_row_store.h"
#include "storage/message_sync_rows.h"

namespace vorel {

// The automatic upload's rows in the application database.
class VOREL_EXPORT DbMessageSyncRows final : public MessageSyncRows {
public:
    DbMessageSyncRows() = default;
    explicit DbMessageSyncRows(QString databasePath) : m_rows(std::move(databasePath)) {}

    QCoro::Task<Json> getUnsyncedMessages(QString chatId) override;
    QCoro::Task<QStringList> markMessagesAsSynced(QString chatId, Json sent) override;

private:
    // Held by value: running tasks use it, so this object must outlive them.
    DbChatRowStore m_rows;
};

}  // namespace vorel
