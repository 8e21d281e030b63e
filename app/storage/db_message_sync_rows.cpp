/*
 * Passes the upload's row calls on to the chat row store and, once rows are marked, tells the chat
 * store of the same database which messages changed.
 */
#include "storage/db_message_sync_rows.h"

#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"

#include <QPointer>

namespace vorel {

QCoro::Task<Json> DbMessageSyncRows::getUnsyncedMessages(QString chatId) {
    co_return co_await m_rows.getUnsyncedMessages(std::move(chatId));
}

QCoro::Task<QStringList> DbMessageSyncRows::markMessagesAsSynced(QString chatId, Json sent) {
    // The marks change the rows' sync flag, which the message windows show.
    const auto stores = AppStores::ofDatabase(m_rows.database());
    // The store may be destroyed during the wait below; the guarded pointer then turns null and
    // the notices are skipped.
    const QPointer<ChatStore> chats = stores ? &stores->chats() : nullptr;
    const QStringList marked = co_await m_rows.markSentMessagesAsSynced(chatId, std::move(sent));
    if (chats)
        for (const QString& id : marked) chats->noteMessage(chatId, id, StoreChange::Updated);
    co_return marked;
}

}  // namespace vorel
