#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace vorel {

// What a chat's message manager mirrors its changes into when the chat keeps a persistent memory:
// the full-text index of past messages. The index service implements it; the message manager
// reaches it through the factory set with MessageManager::setIndexFactory.
class MessageIndex {
public:
    using Progress = std::function<void(int done, int total, const QString& text)>;

    virtual ~MessageIndex() = default;
    virtual QCoro::Task<void> addMessageToIndex(QString chatId, QString messageId, QString role, QString content,
                                                QString timestamp) = 0;
    virtual QCoro::Task<void> updateMessageInIndex(QString chatId, QString messageId, QString content) = 0;
    virtual QCoro::Task<void> deleteMessageFromIndex(QString chatId, QString messageId) = 0;
    virtual QCoro::Task<void> clearChatIndex(QString chatId) = 0;
    // Removes the entries of messages whose row id is greater than `messageId`.
    virtual QCoro::Task<void> deleteChatIndexSince(QString chatId, QString messageId) = 0;
    virtual QCoro::Task<Json> searchMessages(QString chatId, QString query, int limit) = 0;
    virtual QCoro::Task<qint64> getChatIndexCount(QString chatId) = 0;
    virtual QCoro::Task<void> rebuildChatIndexWithProgress(QString chatId, Json messages, Progress progress) = 0;
};

}  // namespace vorel
