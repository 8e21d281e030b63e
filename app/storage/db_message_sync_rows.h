#pragma once

#include "platform/vorel_export.h"
#include "storage/db/db_service.h"
#include "storage/message_sync_rows.h"

namespace vorel {

// The automatic upload's rows in the application database.
class VOREL_EXPORT DbMessageSyncRows final : public MessageSyncRows {
public:
    DbMessageSyncRows() = default;
    explicit DbMessageSyncRows(QString databasePath) : m_db(std::move(databasePath)) {}

    QCoro::Task<Json> getUnsyncedMessages(QString chatId) override;
    QCoro::Task<QStringList> markMessagesAsSynced(QString chatId, Json sent) override;

private:
    DbService m_db;
};

}  // namespace vorel
