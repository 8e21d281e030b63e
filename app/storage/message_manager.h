#pragma once

#include "core/completer.h"
#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/message_index.h"
#include "storage/message_manager_registry.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class MessageSyncRows;
class MessageUploadTarget;
class ChatStore;

// The single owner of one chat's paged window of messages. Every page that shows or changes the
// chat's messages goes through the chat's manager, so the window, the persistent memory index and
// the automatic cloud upload follow every change. At most one manager per chat id is registered
// (MessageManagerRegistry); the chat's session takes it when it starts and releases it when it goes.
//
// Messages in the window are maps {id (decimal row id), role, content, timestamp, and sender,
// sender_avatar, is_synced when the row has them}, oldest first.
//
// The manager applies its own writes to the window once the store has taken them; writes made
// around it (a cloud download, the sync marks of an upload, a restore, another page) reach it as
// the chat store's notices, and it reads back just the messages a notice names (the whole window
// when a notice names several at once). It announces both alike: `messageChanged` per message
// (several changes of one message in one event-loop turn give one notice), `windowReplaced` when
// the window was loaded anew as a whole. Nothing reloads the window to find out what changed.
class VOREL_EXPORT MessageManager final : public QObject, public std::enable_shared_from_this<MessageManager> {
    Q_OBJECT
public:
    // What happened to one message of the window, as seen when the notice goes out.
    enum class Change : quint8 {
        Added,    // it is in the window now and was not before (stored, restored)
        Changed,  // it is in the window and some of its fields changed (content, sync mark)
        Removed,  // it left the window (deleted)
    };
    Q_ENUM(Change)

    // A manager of `chatId` sharing `shared` (its registry's stores, page size and seams). Pages
    // and sessions take managers from the world's MessageManagerRegistry, never build their own.
    MessageManager(QString chatId, std::shared_ptr<MessageManagerRegistry::Shared> shared);
    ~MessageManager() override;

    // The row id of a message map (its "id" is the decimal text of the row id); 0 without one.
    [[nodiscard]] static qint64 rowIdOf(const Json& message) { return jsonText(message, "id").toLongLong(); }

    [[nodiscard]] const QString& chatId() const { return m_chatId; }
    // The window, oldest first. The reference stays valid; its content follows every change.
    [[nodiscard]] const Json& messages() const { return m_messages; }
    // The window's message with this id, or null.
    [[nodiscard]] const Json* findMessage(const QString& messageId) const;
    [[nodiscard]] bool hasMore() const { return m_hasMore; }
    // Why the older messages cannot be read (the database page they lie on is damaged), once paging
    // back ran into it; empty otherwise. Paging back then ends: no retry could read them.
    [[nodiscard]] const QString& historyDamage() const { return m_historyDamage; }
    // Whether the first read of the window has answered (before it, hasMore() is a guess).
    [[nodiscard]] bool hasLoadedOnce() const { return m_loadedOnce; }
    [[nodiscard]] bool isInitialized() const { return m_isInitialized; }
    [[nodiscard]] int loadedPages() const { return m_loadedPages; }

    void resetLoadedPages() { m_loadedPages = 1; }
    // Starts the first load without waiting for it (the registry, when it hands out a new manager).
    void startLoading();
    // Shows `messages` (oldest first) as the window until the first load replaces it; nothing when
    // a window was loaded already.
    void showUntilLoaded(Json messages);

    // Reads the window anew from the store (as deep as the pages loaded so far).
    [[nodiscard]] QCoro::Task<Json> refreshMessages();
    // Waits for the first load (at once when it has run). The window then follows every stored
    // change of the chat, so a page opening on it needs no second read.
    [[nodiscard]] QCoro::Task<void> waitForFirstLoad();
    [[nodiscard]] QCoro::Task<Json> loadMoreMessages();
    // Every stored message of the chat. Only for work that needs the whole conversation at once
    // (an archive of it, rebuilding the index); everything else reads pages.
    [[nodiscard]] QCoro::Task<Json> getAllMessages();
    [[nodiscard]] QCoro::Task<qint64> getMessagesCount();

    // One page of stored messages, oldest first: the newest `limit`, or the `limit` before the
    // message `olderThan`. The window stays as it is.
    [[nodiscard]] QCoro::Task<Json> readPage(int limit, std::optional<qint64> olderThan = std::nullopt);
    // Walks the stored messages from the newest page back (each page oldest first) until `visit`
    // answers false or the chat has no older message. At most one page is held at a time.
    using PageVisitor = std::function<bool(const Json& page)>;
    [[nodiscard]] QCoro::Task<void> walkBackward(PageVisitor visit, int pageSize = 0);
    // The stored messages from the newest back to (not including) the first whose row id is not
    // greater than `rowId`, oldest first.
    [[nodiscard]] QCoro::Task<Json> messagesAfter(qint64 rowId);
    [[nodiscard]] QCoro::Task<qint64> addMessage(Json message);
    // Changing `content` marks the row unsynced so the new text goes up again.
    [[nodiscard]] QCoro::Task<void> updateMessage(QString messageId, Json changes, bool skipAutoSync = false,
                                                  bool updateFts = true);
    [[nodiscard]] QCoro::Task<void> updateMessageContentById(QString messageId, QString content,
                                                             bool skipAutoSync = false, bool updateFts = true);
    // A reply's text while it streams in: stored as it stands (unsynced), neither indexed nor
    // uploaded, and the chat's preview waits for the finished reply. Nothing else of the chat is
    // read, however long it is.
    [[nodiscard]] QCoro::Task<void> updatePartialContent(QString messageId, QString content);
    [[nodiscard]] QCoro::Task<void> deleteMessage(QString messageId);
    // Takes back a soft delete: the row (a message map as read before it was deleted, with its
    // "id") shows again, goes up again with the next upload and, with persistent memory on, is
    // indexed again. Used to put a conversation back when a step that removed rows fails.
    [[nodiscard]] QCoro::Task<void> restoreMessage(Json message);
    [[nodiscard]] QCoro::Task<void> clearMessages(bool clearIndex = true);
    [[nodiscard]] QCoro::Task<void> clearMessagesSince(QString messageId, bool clearIndex);
    [[nodiscard]] QCoro::Task<void> loadChatHistory(QString historyId);
    // Puts an archived topic back as the chat's conversation, in one step: the current messages
    // are soft-deleted and the snapshot's written in one transaction (a failure leaves the
    // conversation as it was), the window shows the topic, and with persistent memory on the
    // chat's index holds the restored messages. A missing snapshot fails with "History file not
    // found"; other failures reach the caller as the store reports them.
    [[nodiscard]] QCoro::Task<void> replaceWithChatHistory(QString historyId);
    [[nodiscard]] QCoro::Task<Json> getLastUserMessagesToEnd();

    void setPersistentMemoryEnabled(bool enabled);
    // Puts the flag back as it was before a one-off index action (a rebuild or clear asked for while
    // the chat's saved setting is off), so the chat does not go on indexing against its setting.
    void restorePersistentMemoryEnabled(bool enabled) { m_persistentMemoryEnabled = enabled; }
    [[nodiscard]] bool persistentMemoryEnabled() const { return m_persistentMemoryEnabled; }
    [[nodiscard]] QCoro::Task<Json> searchPersistentMemory(QString query, int limit);
    [[nodiscard]] QCoro::Task<Json> getPersistentMemoryStats();
    [[nodiscard]] QCoro::Task<void> rebuildPersistentMemoryIndexWithProgress(MessageIndex::Progress progress);
    [[nodiscard]] QCoro::Task<void> clearPersistentMemoryIndex();

    // Uploads the chat's unsynced messages when it syncs automatically; callers never wait for it.
    // A trigger while an upload of the chat runs is folded into one more run after it.
    void triggerAutoUpload();

signals:
    // One message of the window changed; merged per message and event-loop turn.
    void messageChanged(const QString& chatId, const QString& messageId, vorel::MessageManager::Change change);
    // The window was replaced as a whole (first load, an older page, cleared, an archive loaded).
    // It stands for every message notice of the same event-loop turn.
    void windowReplaced(const QString& chatId);

private:
    [[nodiscard]] ChatStore& chats() const;
    // A write of the manager's own, applied to the window already: its store notice is passed over.
    void noteOwnWrite(const QString& messageId);
    // A store notice of the chat: a message written around the manager is read and shown (an empty
    // id, several messages at once, reads the window anew).
    void followStoredChange(const QString& messageId);
    [[nodiscard]] QCoro::Task<void> followStoredMessage(QString messageId);
    [[nodiscard]] QCoro::Task<void> refreshWindowFromStore();
    [[nodiscard]] QCoro::Task<void> ensureInitialized();
    [[nodiscard]] QCoro::Task<void> init();
    [[nodiscard]] QCoro::Task<void> loadInitialMessages();
    [[nodiscard]] QCoro::Task<void> runUploads();
    [[nodiscard]] QCoro::Task<void> uploadOnce();

    // The window's index of the message with this row id, searched from the newest end.
    [[nodiscard]] std::optional<size_t> indexOf(const QString& messageId) const;
    // Puts a stored message into the window at its place in (timestamp, id) order; nothing when it
    // is there already or older than a window that does not reach back to the first message.
    bool insertIntoWindow(Json message);
    void removeFromWindow(size_t index);
    // Applies stored field changes to the window's copy of the message (a soft delete removes it).
    void applyChanges(const QString& messageId, const Json& changes);
    void noteOldest();
    // Announcements, sent at the end of the event-loop turn.
    void announce(const QString& messageId);
    void announceWindow();
    void flushNotices();

    QString m_chatId;
    std::shared_ptr<MessageManagerRegistry::Shared> m_shared;
    Json m_messages = Json::array();
    std::shared_ptr<MessageIndex> m_index;
    bool m_isInitialized = false;
    std::shared_ptr<Completer<bool>> m_initializing;  // the first load while it runs
    bool m_persistentMemoryEnabled = false;
    bool m_hasMore = true;
    QString m_historyDamage;
    std::optional<qint64> m_oldestMessageId;
    int m_loadedPages = 1;
    bool m_loadedOnce = false;

    // Notices waiting for the end of the event-loop turn: message ids in the order first touched,
    // with whether each was in the window when the turn's first change reached it.
    QSet<QString> m_ownWrites;  // own writes whose store notices are still to come
    QStringList m_pendingOrder;
    QHash<QString, bool> m_pendingWasShown;
    bool m_windowPending = false;
    bool m_flushQueued = false;
};

}  // namespace vorel
