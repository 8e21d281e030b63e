#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/stores/change_notices.h"
#include "storage/stores/documents_folder.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>
#include <optional>
#include <utility>

namespace vorel {

class BackupSection;
class ChatHistoryStoreBackup;

class ChatStore;

// Snapshots of a chat's conversation: chats/<chatId>/history/<id>.json under the documents
// folder. Announces each snapshot saved, retitled or deleted, by chat id and snapshot id; loading
// a snapshot back into the chat is announced by the chat store as a change of its messages.
class VOREL_EXPORT ChatHistoryStore final : public QObject {
    Q_OBJECT
public:
    ChatHistoryStore(DocumentsFolder documents, ChatStore& chats, QObject* parent = nullptr);
    ~ChatHistoryStore() override;

    // Returns the new snapshot's id.
    [[nodiscard]] QCoro::Task<QString> saveChatHistory(QString chatId, Json messages, QString title);
    // Newest first; unreadable files are skipped.
    [[nodiscard]] QCoro::Task<Json> getChatHistories(QString chatId);
    [[nodiscard]] QCoro::Task<std::optional<Json>> getChatHistory(QString chatId, QString historyId);
    [[nodiscard]] QCoro::Task<void> updateChatHistoryTitle(QString chatId, QString historyId, QString title);
    [[nodiscard]] QCoro::Task<void> deleteChatHistory(QString chatId, QString historyId);
    // Upserts the snapshot's messages into the chat.
    [[nodiscard]] QCoro::Task<void> loadChatHistory(QString chatId, QString historyId);
    [[nodiscard]] QCoro::Task<void> clearAllChatHistories(QString chatId);

    // What the family writes into a backup archive and how it merges one back.
    [[nodiscard]] BackupSection& backupSection();
signals:
    void historyChanged(const QString& chatId, const QString& historyId, vorel::StoreChanges kinds);

private:
    [[nodiscard]] QString directoryPath(const QString& chatId) const;
    [[nodiscard]] QString filePath(const QString& chatId, const QString& historyId) const;

    DocumentsFolder m_documents;
    ChatStore& m_chats;
    ChangeNotices<std::pair<QString, QString>> m_notices;

    friend class ChatHistoryStoreBackup;
    std::unique_ptr<ChatHistoryStoreBackup> m_backup;
};

}  // namespace vorel
