#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <coroutine>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorel {

class AppStores;

// One world's list of chat summaries that the chat list shows. It follows the chat store's
// notices, so a chat written anywhere (another page, a session, a restore, a cloud download) is
// read back and shown without anyone reloading the list. Its own writes are applied once the store
// took them, so a caller that awaits one finds the list updated; only a write that succeeded is
// applied and announced. Announcements name the chat and what happened to it, merged into one
// `chatsChanged` per event-loop turn.
class VOREL_EXPORT ChatMetaManager final : public QObject, public std::enable_shared_from_this<ChatMetaManager> {
    Q_OBJECT
public:
    enum class ChangeKind {
        Added,
        Updated,
        Removed,
        // The whole list was read for the first time (no chat id): read chatRecords() again.
        Reloaded,
    };
    struct Change {
        QString chatId;
        ChangeKind kind;
        bool operator==(const Change&) const = default;
    };

    // A list over `stores`. The composition root builds one per world and hands it to the pages
    // and sessions that show or change chats.
    [[nodiscard]] static std::shared_ptr<ChatMetaManager> create(std::shared_ptr<AppStores> stores);
    // Starts the first load without waiting for it (the application's start-up); nothing when the
    // list is loaded already.
    void startLoading();

    // Reloads the list (record store order: newest `updated_at` first), announces what differs
    // from the cached one, returns a copy of it.
    [[nodiscard]] QCoro::Task<Json> refreshChatRecords();
    // The same without the copy, for subscribers that read the cache themselves.
    [[nodiscard]] QCoro::Task<void> reloadChatRecords();
    // The list as loaded, which the stores' notices keep current: waits for the first load (joins
    // one under way, as the start-up's); reads again only when the last load failed.
    [[nodiscard]] QCoro::Task<void> loadedChatRecords();
    // Reloads, then answers a sorted copy: pinned first, then later `updated_at`.
    [[nodiscard]] QCoro::Task<Json> getSortedChatRecords();
    // Stores the record with its messages; throws the record store's localized failure.
    [[nodiscard]] QCoro::Task<void> addChatRecord(Json record);
    // Sets the keys of `changes` in an existing chat's record and takes `removedKeys` out; every
    // other key stays as stored, so a change another writer made meanwhile is kept. Throws the
    // record store's localized failure. A chat without a row stays unstored and unlisted.
    // Answers the record as stored (without messages), nothing when the chat has no row.
    [[nodiscard]] QCoro::Task<std::optional<Json>> updateChatRecord(QString chatId, Json changes,
                                                                    QStringList removedKeys = {});
    // The same for a writer that edited a copy of the record: what `edited` changed from `base`.
    [[nodiscard]] QCoro::Task<std::optional<Json>> updateChatRecordFrom(Json base, Json edited);
    // Moves the chat into the recycle bin and removes its rows. False when that failed: the chat
    // then stays stored and listed.
    [[nodiscard]] QCoro::Task<bool> deleteChatRecord(QString chatId);
    [[nodiscard]] QCoro::Task<Json> getChatRecord(QString chatId);
    // The record with its API configuration, role(s) and mask refreshed from their stored versions.
    [[nodiscard]] QCoro::Task<Json> getLatestChatRecord(QString chatId, bool withMessages = true);

    // Why the last load of the list failed (the database cannot be opened), empty after a load
    // that worked. The cached list is then what it was before, not the stored one.
    [[nodiscard]] const QString& loadError() const { return m_loadError; }

    // The cached list as last loaded and changed since.
    [[nodiscard]] const Json& chatRecords() const { return m_chatRecords; }
    // The cached summary of one chat, null when the list has none. Valid until the list changes.
    [[nodiscard]] const Json* chatSummary(const QString& chatId) const;
    // Grows with every change of the cached list. A subscriber that read the list at revision r
    // has already seen every change announced while revision() is still r.
    [[nodiscard]] quint64 revision() const { return m_revision; }

    // The display order: pinned (`is_pinned` is the boolean true) before the rest, then the later
    // `updated_at` first. A summary whose `updated_at` is missing or unreadable sorts last in its
    // group instead of making the whole list unreadable. Stable for equal keys.
    [[nodiscard]] static Json sortChatRecords(Json records);
    // The summaries whose `title` contains the trimmed query, ignoring letter case; an empty query
    // keeps all. The order is kept.
    [[nodiscard]] static Json filterByTitle(const Json& records, const QString& query);
    [[nodiscard]] static bool isPinned(const Json& summary);
    // `updated_at` as a number that orders like the local wall-clock time it names (milliseconds,
    // not since the epoch); the smallest qint64 when it is missing or no date-time. The stored
    // form is read digit by digit; other ISO-8601 forms are parsed and taken in local time.
    [[nodiscard]] static qint64 updatedAtOrder(const Json& summary);
    static constexpr qint64 kUnreadableTime = std::numeric_limits<qint64>::min();

    explicit ChatMetaManager(std::shared_ptr<AppStores> stores);
    ~ChatMetaManager() override;

Q_SIGNALS:
    // What changed since the last announcement, one entry per chat, in the order first touched.
    void chatsChanged(const QList<vorel::ChatMetaManager::Change>& changes);

private:
    std::shared_ptr<AppStores> m_stores;
    QString m_loadError;

    [[nodiscard]] QCoro::Task<void> ensureInitialized();
    [[nodiscard]] QCoro::Task<void> init();
    // Reads the list from the record store. Loads never overlap: a request while one is under way
    // waits for the next one, which starts when the current one ends and serves every request
    // that arrived meanwhile (`anyLoad`: the current one will do).
    [[nodiscard]] QCoro::Task<void> loadChatRecords(bool anyLoad = false);
    void resumeLoadWaiters();
    // A chat's stored record changed: its summary is read again.
    void followStoredChat(const QString& chatId);
    // Reads back what the record store now holds for one chat and puts it into the list.
    [[nodiscard]] QCoro::Task<void> applyStoredChat(QString chatId);
    void replaceList(Json loaded);
    void putSummary(const QString& chatId, Json summary);
    void removeSummary(const QString& chatId);
    void announce(const QString& chatId, ChangeKind kind);
    void flushAnnouncements();
    [[nodiscard]] std::optional<size_t> indexOf(const QString& chatId) const;

    struct LoadWaiter;

    bool m_isInitialized = false;
    bool m_loading = false;
    bool m_loadAgain = false;
    quint64 m_loadsStarted = 0;
    quint64 m_loadsDone = 0;
    std::vector<std::coroutine_handle<>> m_loadWaiters;
    bool m_loaded = false;
    quint64 m_revision = 0;
    Json m_chatRecords = Json::array();
    mutable std::unordered_map<std::string, size_t> m_index;  // chat id -> position in m_chatRecords
    mutable bool m_indexValid = false;
    std::vector<std::optional<Change>> m_pending;  // a merged-away entry is left empty
    QHash<QString, size_t> m_pendingAt;
    bool m_reloadPending = false;
    bool m_flushScheduled = false;
};

}  // namespace vorel

Q_DECLARE_METATYPE(vorel::ChatMetaManager::Change)
