#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace vorel {

// The message rows the automatic cloud upload reads and marks. The database service provides them.
class MessageSyncRows {
public:
    virtual ~MessageSyncRows() = default;
    // At most 10 rows of the chat not yet synced, oldest `timestamp` first, soft-deleted rows
    // included (so deletions reach the cloud), in the sync form: id, uuid, role, content,
    // timestamp, is_deleted, sender, sender_avatar.
    virtual QCoro::Task<Json> getUnsyncedMessages(QString chatId) = 0;
    // Marks the rows of `sent` (as getUnsyncedMessages gave them) synced, but only those whose
    // stored content and deletion flag are still the ones sent: a row changed while its upload was
    // on the way stays unsynced and goes up again. Answers the ids it marked.
    virtual QCoro::Task<QStringList> markMessagesAsSynced(QString chatId, Json sent) = 0;
};

}  // namespace vorel
