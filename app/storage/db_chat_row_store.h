#pragma once

#include "storage/chat_row_store.h"
#include "storage/db/db_service.h"

namespace vorel {

// The record store's chat rows, kept in the application database. Tests derive from it to record
// or fail single operations over the real database.
class VOREL_EXPORT DbChatRowStore : public ChatRowStore {
public:
    DbChatRowStore() = default;
    explicit DbChatRowStore(QString databasePath) : m_db(std::move(databasePath)) {}

    QCoro::Task<Json> getChatConfigs() override { return m_db.getChatConfigs(); }
    QCoro::Task<Json> getChatRecord(QString chatId) override { return m_db.getChatRecord(std::move(chatId)); }
    QCoro::Task<Json> getChatRecordWithoutMessages(QString chatId) override {
        return m_db.getChatRecord(std::move(chatId), false);
    }
    QCoro::Task<void> saveChatMetaDataFromRecord(Json record) override {
        return m_db.saveChatMetaDataFromRecord(std::move(record));
    }
    QCoro::Task<void> updateChatConfig(Json record) override { return m_db.updateChatConfig(std::move(record)); }
    QCoro::Task<void> touchChat(QString chatId, QString updatedAt, std::optional<QString> lastMessage) override {
        return m_db.touchChat(std::move(chatId), std::move(updatedAt), std::move(lastMessage));
    }
    QCoro::Task<void> deleteChatRecord(QString chatId) override { return m_db.deleteChatRecord(std::move(chatId)); }
    QCoro::Task<void> importChat(Json record, Json messages) override {
        return m_db.importChat(std::move(record), std::move(messages));
    }
    QCoro::Task<Json> getChatMessages(QString chatId) override { return m_db.getChatMessages(std::move(chatId)); }
    QCoro::Task<qint64> appendChatMessage(QString chatId, Json message) override {
        return m_db.appendChatMessage(std::move(chatId), std::move(message));
    }
    QCoro::Task<void> saveChatMessages(QString chatId, Json messages) override {
        return m_db.saveChatMessages(std::move(chatId), std::move(messages));
    }
    QCoro::Task<void> updateChatMessage(QString chatId, QString messageId, Json changes) override {
        return m_db.updateChatMessage(std::move(chatId), std::move(messageId), std::move(changes));
    }
    QCoro::Task<void> deleteChatMessage(QString chatId, QString messageId) override {
        return m_db.deleteChatMessage(std::move(chatId), std::move(messageId));
    }
    QCoro::Task<void> deleteAllChatMessages(QString chatId) override {
        return m_db.deleteAllChatMessages(std::move(chatId));
    }
    QCoro::Task<void> deleteChatMessagesSince(QString chatId, QString messageId) override {
        return m_db.deleteChatMessagesSince(std::move(chatId), std::move(messageId));
    }
    QCoro::Task<Json> getChatMessagesPaginated(QString chatId, int limit, std::optional<qint64> sinceId) override {
        return m_db.getChatMessagesPaginated(std::move(chatId), limit, sinceId);
    }
    QCoro::Task<qint64> getChatMessagesCount(QString chatId) override;
    QCoro::Task<Json> searchChatMessages(QString chatId, QString keyword) override {
        return m_db.searchChatMessages(std::move(chatId), std::move(keyword));
    }

    DbService& database() { return m_db; }

private:
    DbService m_db;
};

}  // namespace vorel
