#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/message_index.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class MessageSyncRows;
class MessageUploadTarget;
class StorageService;

// The single owner of one chat's paged window of messages. Every page that shows or changes the
// chat's messages goes through the chat's manager, so the window, the persistent memory index and
// the automatic cloud upload follow every change. At most one manager per chat id is registered;
// the chat page takes it when it opens and releases it when it closes.
//
// Messages in the window are maps {id (decimal row id), role, content, timestamp, and sender,
// sender_avatar, is_synced when the row has them}, oldest first.
class VOREL_EXPORT MessageManager final : public std::enable_shared_from_this<MessageManager> {
public:
    using IndexFactory = std::function<std::shared_ptr<MessageIndex>()>;
    using SyncRowsFactory = std::function<std::shared_ptr<MessageSyncRows>()>;
    using UploadTargetFactory = std::function<std::unique_ptr<MessageUploadTarget>()>;

    // The registered manager of `chatId`, created (and its first load started) when there is none.
    static std::shared_ptr<MessageManager> instance(const QString& chatId);
    // Disposes and unregisters the manager of `chatId`; nothing when none is registered.
    static void releaseInstance(const QString& chatId);
    // The registered manager of `chatId`, or null; creates nothing.
    [[nodiscard]] static std::shared_ptr<MessageManager> existing(const QString& chatId);
    // Drops every manager (a fresh start-up, tests).
    static void releaseAll();
    // Messages per page for every manager, from the next load on.
    static void setGlobalPageSize(int size);
    [[nodiscard]] static int globalPageSize();

    // Seams filled in at start-up: the persistent memory index and the rows the upload marks.
    // Without an index factory mirroring does nothing; without a sync-rows factory the upload uses
    // the application database.
    static void setIndexFactory(IndexFactory factory);
    static void setSyncRowsFactory(SyncRowsFactory factory);
    // The cloud client the automatic upload sends to; without one nothing is uploaded.
    static void setUploadTargetFactory(UploadTargetFactory factory);
    // Whether an automatic upload of the chat is running (one at a time per chat).
    [[nodiscard]] static bool isUploading(const QString& chatId);

    explicit MessageManager(QString chatId);
    ~MessageManager();

    // The row id of a message map (its "id" is the decimal text of the row id); 0 without one.
    [[nodiscard]] static qint64 rowIdOf(const Json& message) { return jsonText(message, "id").toLongLong(); }

    [[nodiscard]] const QString& chatId() const { return m_chatId; }
    [[nodiscard]] Json messages() const { return m_messages; }
    [[nodiscard]] bool hasMore() const { return m_hasMore; }
    [[nodiscard]] bool isInitialized() const { return m_isInitialized; }
    [[nodiscard]] int loadedPages() const { return m_loadedPages; }

    std::function<void(const Json&)> onMessagesChanged;

    void dispose() { onMessagesChanged = nullptr; }
    void resetLoadedPages() { m_loadedPages = 1; }

    [[nodiscard]] QCoro::Task<Json> refreshMessages();
    [[nodiscard]] QCoro::Task<Json> loadMoreMessages();
    [[nodiscard]] QCoro::Task<Json> getAllMessages();
    [[nodiscard]] QCoro::Task<qint64> getMessagesCount();
    [[nodiscard]] QCoro::Task<qint64> addMessage(Json message);
    // Changing `content` marks the row unsynced so the new text goes up again.
    [[nodiscard]] QCoro::Task<void> updateMessage(QString messageId, Json changes, bool skipAutoSync = false,
                                                  bool updateFts = true);
    [[nodiscard]] QCoro::Task<void> updateMessageContentById(QString messageId, QString content,
                                                             bool skipAutoSync = false, bool updateFts = true);
    [[nodiscard]] QCoro::Task<void> deleteMessage(QString messageId);
    // Takes back a soft delete: the row (a message map as read before it was deleted, with its
    // "id") shows again, goes up again with the next upload and, with persistent memory on, is
    // indexed again. Used to put a conversation back when a step that removed rows fails.
    [[nodiscard]] QCoro::Task<void> restoreMessage(Json message);
    [[nodiscard]] QCoro::Task<void> clearMessages(bool clearIndex = true);
    [[nodiscard]] QCoro::Task<void> clearMessagesSince(QString messageId, bool clearIndex);
    [[nodiscard]] QCoro::Task<void> loadChatHistory(QString historyId);
    [[nodiscard]] QCoro::Task<Json> getLastUserMessagesToEnd();

    void setPersistentMemoryEnabled(bool enabled);
    [[nodiscard]] bool persistentMemoryEnabled() const { return m_persistentMemoryEnabled; }
    [[nodiscard]] QCoro::Task<Json> searchPersistentMemory(QString query, int limit);
    [[nodiscard]] QCoro::Task<Json> getPersistentMemoryStats();
    [[nodiscard]] QCoro::Task<void> rebuildPersistentMemoryIndexWithProgress(MessageIndex::Progress progress);
    [[nodiscard]] QCoro::Task<void> clearPersistentMemoryIndex();

    // Uploads the chat's unsynced messages when it syncs automatically; callers never wait for it.
    // A trigger while an upload of the chat runs is folded into one more run after it.
    void triggerAutoUpload();

private:
    [[nodiscard]] QCoro::Task<void> ensureInitialized();
    [[nodiscard]] QCoro::Task<void> init();
    [[nodiscard]] QCoro::Task<void> loadInitialMessages();
    [[nodiscard]] QCoro::Task<void> runUploads();
    [[nodiscard]] QCoro::Task<void> uploadOnce();
    void notify();

    QString m_chatId;
    Json m_messages = Json::array();
    std::unique_ptr<StorageService> m_storageService;
    std::shared_ptr<MessageIndex> m_index;
    bool m_isInitialized = false;
    bool m_persistentMemoryEnabled = false;
    bool m_hasMore = true;
    std::optional<qint64> m_oldestMessageId;
    int m_loadedPages = 1;
};

}  // namespace vorel
