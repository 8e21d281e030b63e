#pragma once

#include "storage/chat_row_store.h"
#include "storage/db/db_service.h"

#include <QStringList>

namespace vorel {

// The chat and message rows in the application database: the one owner of the statements on the
// `chats` and `messages` tables. Message ids are the decimal text of the row id. Tests derive from
// it to record or fail single operations over the real database.
class VOREL_EXPORT DbChatRowStore : public ChatRowStore {
public:
    // Another file (tests, tools).
    explicit DbChatRowStore(QString databasePath) : m_db(std::move(databasePath)) {}
    // The rows of `db`'s file, run on `db`'s connection.
    explicit DbChatRowStore(DbService db) : m_db(std::move(db)) {}

    QCoro::Task<Json> getChatConfigs() override;
    QCoro::Task<bool> hasChat(QString chatId) override;
    QCoro::Task<Json> getChatRecord(QString chatId) override { return readChatRecord(std::move(chatId), true); }
    QCoro::Task<Json> getChatRecordWithoutMessages(QString chatId) override {
        return readChatRecord(std::move(chatId), false);
    }
    QCoro::Task<void> saveChatMetaDataFromRecord(Json record) override;
    QCoro::Task<void> updateChatConfig(Json record) override;
    QCoro::Task<void> touchChat(QString chatId, QString updatedAt, std::optional<QString> lastMessage) override;
    // In one transaction.
    QCoro::Task<std::optional<Json>> editChatRecord(QString chatId, RecordEdit edit) override;
    QCoro::Task<void> deleteChatRecord(QString chatId) override;
    QCoro::Task<void> importChat(Json record, Json messages) override;
    QCoro::Task<Json> getChatMessages(QString chatId) override;
    QCoro::Task<qint64> appendChatMessage(QString chatId, Json message) override;
    QCoro::Task<void> saveChatMessages(QString chatId, Json messages) override;
    QCoro::Task<void> updateChatMessage(QString chatId, QString messageId, Json changes) override;
    QCoro::Task<void> deleteChatMessage(QString chatId, QString messageId) override;
    QCoro::Task<void> deleteAllChatMessages(QString chatId) override;
    QCoro::Task<void> deleteChatMessagesSince(QString chatId, QString messageId) override;
    QCoro::Task<Json> getChatMessagesPaginated(QString chatId, int limit, std::optional<qint64> sinceId) override;
    QCoro::Task<qint64> getChatMessagesCount(QString chatId) override;
    QCoro::Task<QString> getNewestMessageId(QString chatId) override;
    // The substring search: a keyword of three characters or more is looked up in the trigram side
    // index first and the exact LIKE decides among its hits; a shorter one (or a file without the
    // index) scans the chat's rows. Both give the same rows.
    QCoro::Task<Json> searchChatMessages(QString chatId, QString keyword) override;
    // One page read where it lies: the chat's newest messages are tried first, so a frequent word
    // fills the page without the index; otherwise the index proposes rows and the chat's paging
    // index walks them newest first, stopping when the page is full. Both give searchChatMessages'
    // rows in its order.
    QCoro::Task<Json> searchMessagePage(MessageSearch search, int offset, int limit) override;
    // Counted in the store, without reading the hits out.
    QCoro::Task<qint64> countMessageHits(MessageSearch search) override;
    QCoro::Task<MessageSlice> getMessagesUpTo(QString chatId, QString messageId, int limit) override;
    QCoro::Task<MessageSlice> getMessagesAfter(QString chatId, QString messageId, int limit) override;
    // In one transaction.
    QCoro::Task<void> replaceChatMessages(QString chatId, Json messages) override;

    // The chat's record as stored ({id, messages: []} when there is no row), with its non-deleted
    // messages when `withMessages`.
    [[nodiscard]] QCoro::Task<Json> readChatRecord(QString chatId, bool withMessages);
    QCoro::Task<Json> getUnsyncedMessages(QString chatId) override;
    QCoro::Task<QStringList> markSentMessagesAsSynced(QString chatId, Json sent) override;
    QCoro::Task<Json> getAllChatMessages(QString chatId) override;
    QCoro::Task<QString> getNewestMessageTime(QString chatId) override;
    // Marks the rows synced, in one transaction; a bad id marks nothing.
    [[nodiscard]] QCoro::Task<void> markMessagesAsSynced(QString chatId, QStringList messageIds);
    QCoro::Task<bool> hasAnyPersistentMemoryEnabled() override;

    DbService& database() { return m_db; }

private:
    DbService m_db;
};

}  // namespace vorel
