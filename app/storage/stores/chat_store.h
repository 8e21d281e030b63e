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

class ApiConfigStore;
struct MessageSlice;
struct MessageSearch;
class ChatRowStore;
class RoleStore;

// The chat records and their messages: the record-level operations over the chat rows (time
// stamps, the last-message summary, the recycle bin, refreshed configuration copies, the import
// of old per-chat files). A chat record's copy of its API configuration never carries a key.
//
// Announces each chat whose stored record was added, changed (its settings, time stamp or
// summary) or removed, and each message added, changed or removed, by chat id and message id. A
// write that touches several messages at once without naming them (a list saved, everything
// since a message removed) is announced with an empty message id.
class VOREL_EXPORT ChatStore final : public QObject {
    Q_OBJECT
public:
    // `rows` null: ChatRowStore::shared() when set, else `databaseRows`.
    ChatStore(std::shared_ptr<ChatRowStore> rows, std::shared_ptr<ChatRowStore> databaseRows, ApiConfigStore& apis,
              RoleStore& roles, DocumentsFolder documents, QObject* parent = nullptr);
    ~ChatStore() override;

    // Summaries, newest first; an empty list when they cannot be read.
    [[nodiscard]] QCoro::Task<Json> getChatConfigs();
    [[nodiscard]] QCoro::Task<Json> getChatRecord(QString chatId, bool withMessages = true);
    // The record with fresh copies of its API configuration, role and mask. Openers of a chat
    // page pass `withMessages` false: the page loads the messages itself, a page at a time.
    [[nodiscard]] QCoro::Task<Json> getLatestChatRecordById(QString chatId, bool withMessages = true);
    [[nodiscard]] QCoro::Task<void> saveChatRecord(Json record);
    [[nodiscard]] QCoro::Task<void> saveChatMetaData(Json record);
    [[nodiscard]] QCoro::Task<void> updateChatConfig(Json record);
    // False when the chat could not be deleted (its rows then remain, and callers keep it listed).
    [[nodiscard]] QCoro::Task<bool> deleteChatRecord(QString chatId);
    [[nodiscard]] QCoro::Task<qint64> appendChatMessage(QString chatId, Json message);
    [[nodiscard]] QCoro::Task<void> updateChatMessage(QString chatId, QString messageId, Json changes);
    [[nodiscard]] QCoro::Task<void> deleteChatMessage(QString chatId, QString messageId);
    [[nodiscard]] QCoro::Task<void> deleteAllChatMessages(QString chatId);
    [[nodiscard]] QCoro::Task<void> deleteChatMessagesSince(QString chatId, QString messageId);
    // Upserts a list of messages (matched by uuid, else by timestamp, role and text).
    [[nodiscard]] QCoro::Task<void> saveChatMessages(QString chatId, Json messages);
    [[nodiscard]] QCoro::Task<Json> getChatMessages(QString chatId);
    [[nodiscard]] QCoro::Task<qint64> getChatMessagesCount(QString chatId);
    [[nodiscard]] QCoro::Task<Json> getChatMessagesPaginated(QString chatId, int limit,
                                                             std::optional<qint64> sinceId = std::nullopt);
    [[nodiscard]] QCoro::Task<std::optional<Json>> getLastChatMessage(QString chatId);
    [[nodiscard]] QCoro::Task<Json> searchChatMessages(QString chatId, QString keyword);
    // The hits of a search a page at a time (newest first, from the `offset`-th on, at most
    // `limit`), and how many there are, read where they lie. Errors reach the caller.
    [[nodiscard]] QCoro::Task<Json> searchMessagePage(MessageSearch search, int offset, int limit);
    [[nodiscard]] QCoro::Task<qint64> countMessageHits(MessageSearch search);
    // The message `messageId` with up to `limit` − 1 messages before it, and whether any follows;
    // the messages after `messageId`, at most `limit`, and whether more follow. Read where they
    // lie, without reading the whole chat. Errors reach the caller.
    [[nodiscard]] QCoro::Task<MessageSlice> getMessagesUpTo(QString chatId, QString messageId, int limit);
    [[nodiscard]] QCoro::Task<MessageSlice> getMessagesAfter(QString chatId, QString messageId, int limit);
    // Soft-deletes the chat's messages and upserts `messages` in one step: on failure the chat
    // keeps the messages it had. Errors reach the caller.
    [[nodiscard]] QCoro::Task<void> replaceChatMessages(QString chatId, Json messages);
    // Imports the old per-chat files (chats/<id>.json); answers how many were imported.
    [[nodiscard]] QCoro::Task<int> loadChatMetaAndMessagesFromFiles();

    // The rows the operations run on now; throws StorageError when there are none.
    [[nodiscard]] std::shared_ptr<ChatRowStore> rows() const;

signals:
    void chatChanged(const QString& chatId, vorel::StoreChanges kinds);
    // `messageId` empty: several messages of the chat at once.
    void messageChanged(const QString& chatId, const QString& messageId, vorel::StoreChanges kinds);

private:
    // DbService's chat and message rows and the upload's sync marks announce their writes here.
    friend class DbService;
    friend class DbMessageSyncRows;
    void noteChat(const QString& chatId, StoreChanges kinds) { m_chatNotices.note(chatId, kinds); }
    void noteMessage(const QString& chatId, const QString& messageId, StoreChanges kinds) {
        m_messageNotices.note({chatId, messageId}, kinds);
    }

    // Whether the chat has a row now; a failing check counts as yes (the write then tells).
    [[nodiscard]] QCoro::Task<bool> chatExists(std::shared_ptr<ChatRowStore> rows, QString chatId);

    std::shared_ptr<ChatRowStore> m_rows;
    std::shared_ptr<ChatRowStore> m_databaseRows;
    ApiConfigStore& m_apis;
    RoleStore& m_roles;
    DocumentsFolder m_documents;
    ChangeNotices<QString> m_chatNotices;
    ChangeNotices<std::pair<QString, QString>> m_messageNotices;
};

}  // namespace vorel
