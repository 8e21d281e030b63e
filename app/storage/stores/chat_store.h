#pragma once

#include "core/completer.h"
#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/stores/change_notices.h"
#include "storage/stores/documents_folder.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vorel {

class BackupSection;
class ChatStoreBackup;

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
    ChatStore(std::shared_ptr<ChatRowStore> rows, ApiConfigStore& apis, RoleStore& roles, DocumentsFolder documents,
              QObject* parent = nullptr);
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

    // The one way to change part of a chat's stored record. Each writer owns some of its keys (a
    // session its settings, the event progress its "eventData", the list its pin): the stored
    // record is read, `edit` changes what its writer owns and the record is written back, as one
    // step no other write of the chat can fall between, so a writer never undoes another's change.
    // `edit` runs off the UI thread and may touch nothing but the record; it gets whether the chat
    // has a row (without one the record holds just its id) and answers false to write nothing.
    // `updated_at` is set on every write. Answers the record as written (without messages),
    // nothing when nothing was written; throws StorageError when it cannot be written.
    using RecordEdit = std::function<bool(Json& record, bool exists)>;
    [[nodiscard]] QCoro::Task<std::optional<Json>> editChatRecord(QString chatId, RecordEdit edit);
    // Sets the keys of `changes` and takes `removedKeys` out of an existing chat's record; a chat
    // without a row stays without one.
    [[nodiscard]] QCoro::Task<std::optional<Json>> updateChatRecordKeys(QString chatId, Json changes,
                                                                        QStringList removedKeys = {});
    // What a writer that edited a copy of a record changed: the keys whose value differs from
    // `base` (set) and the keys of `base` missing from `edited` (removed). `messages` never counts.
    struct RecordChanges {
        Json changes = Json::object();
        QStringList removedKeys;
        [[nodiscard]] bool empty() const { return changes.empty() && removedKeys.isEmpty(); }
    };
    [[nodiscard]] static RecordChanges changesBetween(const Json& base, const Json& edited);
    // False when the chat could not be deleted (its rows then remain, and callers keep it listed).
    [[nodiscard]] QCoro::Task<bool> deleteChatRecord(QString chatId);
    [[nodiscard]] QCoro::Task<qint64> appendChatMessage(QString chatId, Json message);
    [[nodiscard]] QCoro::Task<void> updateChatMessage(QString chatId, QString messageId, Json changes);
    // A reply's text while it streams in: the row's fields only, without the chat's summary (which
    // would read the chat to see whether the message is its newest, on every piece of a reply).
    [[nodiscard]] QCoro::Task<void> updatePartialMessage(QString chatId, QString messageId, Json changes);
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

    // ---- the cloud sync's rows ----
    // At most 10 rows of the chat not yet synced, oldest first, deleted ones included, in the sync
    // form (see ChatRowStore); an empty list when they cannot be read.
    [[nodiscard]] QCoro::Task<Json> getUnsyncedMessages(QString chatId);
    // Marks the rows of `sent` synced where their text and deletion flag are still the ones sent;
    // answers (and announces) the ids it marked.
    [[nodiscard]] QCoro::Task<QStringList> markMessagesAsSynced(QString chatId, Json sent);
    // Every row of the chat, deleted ones included, oldest first, in the sync form.
    [[nodiscard]] QCoro::Task<Json> getAllChatMessages(QString chatId);
    // The newest `timestamp` of the chat's rows, deleted ones included; "" when it has none.
    [[nodiscard]] QCoro::Task<QString> getNewestMessageTime(QString chatId);
    // Whether any stored chat has persistent memory switched on (false when that cannot be read).
    [[nodiscard]] QCoro::Task<bool> hasAnyPersistentMemoryEnabled();

    // The rows the operations run on.
    [[nodiscard]] std::shared_ptr<ChatRowStore> rows() const { return m_rows; }

    // What the family writes into a backup archive and how it merges one back.
    [[nodiscard]] BackupSection& backupSection();
signals:
    void chatChanged(const QString& chatId, vorel::StoreChanges kinds);
    // `messageId` empty: several messages of the chat at once.
    void messageChanged(const QString& chatId, const QString& messageId, vorel::StoreChanges kinds);

private:
    void noteChat(const QString& chatId, StoreChanges kinds) { m_chatNotices.note(chatId, kinds); }
    void noteMessage(const QString& chatId, const QString& messageId, StoreChanges kinds) {
        m_messageNotices.note({chatId, messageId}, kinds);
    }

    // Waits for the edits of the chat asked for before, then holds the chat's turn until the
    // returned handle goes (completing it lets the next edit run).
    [[nodiscard]] QCoro::Task<std::shared_ptr<Completer<bool>>> takeEditTurn(QString chatId);

    // Whether the chat has a row now; a failing check counts as yes (the write then tells).
    [[nodiscard]] QCoro::Task<bool> chatExists(std::shared_ptr<ChatRowStore> rows, QString chatId);

    std::shared_ptr<ChatRowStore> m_rows;
    ApiConfigStore& m_apis;
    RoleStore& m_roles;
    DocumentsFolder m_documents;
    QHash<QString, std::shared_ptr<Completer<bool>>> m_lastEdit;  // per chat: the edit asked for last
    ChangeNotices<QString> m_chatNotices;
    ChangeNotices<std::pair<QString, QString>> m_messageNotices;

    friend class ChatStoreBackup;
    std::unique_ptr<ChatStoreBackup> m_backup;
};

}  // namespace vorel
