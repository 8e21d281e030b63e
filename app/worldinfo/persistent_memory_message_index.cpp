// Message managers mirror every change of a chat with persistent memory into the full-text index.
#include "worldinfo/persistent_memory_message_index.h"

#include "storage/db/db_service.h"
#include "worldinfo/persistent_memory_service.h"

#include <stdexcept>

namespace vorel {
namespace {

// Adapts PersistentMemoryService to the MessageIndex interface. Failures differ by call: adding
// and updating log them and finish normally, deleting and clearing let a database error reach the
// caller, and a rebuild turns its returned error text into an exception.
class PersistentMemoryMessageIndex final : public MessageIndex {
public:
    explicit PersistentMemoryMessageIndex(const DbService& db) : m_service(db) {}

    QCoro::Task<void> addMessageToIndex(QString chatId, QString messageId, QString role, QString content,
                                        QString timestamp) override {
        // Not a coroutine: the service's task is handed on as it is. The strings move into the
        // parameters of the service's coroutine, which keeps them alive across its awaits.
        return m_service.addMessageToIndex(std::move(chatId), std::move(messageId), std::move(role), std::move(content),
                                           std::move(timestamp));
    }
    QCoro::Task<void> updateMessageInIndex(QString chatId, QString messageId, QString content) override {
        return m_service.updateMessageInIndex(std::move(chatId), std::move(messageId), std::move(content));
    }
    QCoro::Task<void> deleteMessageFromIndex(QString chatId, QString messageId) override {
        return m_service.deleteMessageFromIndex(std::move(chatId), std::move(messageId));
    }
    QCoro::Task<void> clearChatIndex(QString chatId) override { return m_service.clearChatIndex(std::move(chatId)); }
    QCoro::Task<void> deleteChatIndexSince(QString chatId, QString messageId) override {
        return m_service.deleteChatIndexSince(std::move(chatId), std::move(messageId));
    }
    QCoro::Task<Json> searchMessages(QString chatId, QString query, int limit) override {
        auto search = m_service.searchMessages(std::move(chatId), std::move(query), limit);
        const QList<Json> rows = co_await std::move(search);
        // Starting from an explicit array makes a search without hits answer [] instead of null.
        Json out = Json::array();
        for (const Json& row : rows) out.push_back(row);
        co_return out;
    }
    QCoro::Task<qint64> getChatIndexCount(QString chatId) override {
        auto count = m_service.getChatIndexCount(std::move(chatId));
        // A failed count arrives as 0, the same as an empty index.
        co_return qint64(co_await std::move(count));
    }
    QCoro::Task<void> rebuildChatIndexWithProgress(QString chatId, Json messages, Progress progress) override {
        // Anything but an array leaves the list empty, and the rebuild then clears the chat's rows
        // and inserts none.
        QList<Json> list;
        if (messages.is_array())
            for (const Json& m : messages) list << m;
        // A rebuild that did not complete fails here, so whoever asked for it can say so.
        auto rebuild = m_service.rebuildChatIndex(std::move(chatId), std::move(list), std::move(progress));
        const QString failure = co_await std::move(rebuild);
        if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
    }

private:
    // The service's coroutines reach their state through a plain pointer to it, so this object has
    // to outlive the tasks it hands out.
    PersistentMemoryService m_service;
};

}  // namespace

std::shared_ptr<MessageIndex> makePersistentMemoryMessageIndex(const DbService& db) {
    return std::make_shared<PersistentMemoryMessageIndex>(db);
}

}  // namespace vorel
