#include "storage/db_chat_row_store.h"

namespace vorel {

QCoro::Task<qint64> DbChatRowStore::getChatMessagesCount(QString chatId) {
    auto count = m_db.getChatMessagesCount(std::move(chatId));
    co_return qint64(co_await std::move(count));
}

}  // namespace vorel
