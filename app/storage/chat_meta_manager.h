#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

namespace vorel {

class StorageService;

// The process-wide list of chat summaries that the chat list shows, and the path through which
// chats are added, updated and deleted when that list must follow. Every change writes through the
// record store first, then reloads the list and hands it to the change callback, so the callback
// always sees the written state. The record store is opened per operation, so the instance never
// holds on to plug-ins that were replaced.
class VOREL_EXPORT ChatMetaManager final : public std::enable_shared_from_this<ChatMetaManager> {
public:
    // The single instance; the first call creates it and starts loading the list without waiting.
    static ChatMetaManager& instance();
    // Drops the instance (a fresh start-up, tests); the next instance() builds a new one over the
    // plug-ins registered then.
    static void resetInstance();
    // Whether `manager` is the live instance (callers holding a pointer across a reset).
    [[nodiscard]] static bool isInstance(const ChatMetaManager* manager);

    // Reloads the list (record store order: newest `updated_at` first), notifies, returns it.
    [[nodiscard]] QCoro::Task<Json> refreshChatRecords();
    // Reloads (and notifies), then answers a sorted copy: pinned first, then later `updated_at`.
    [[nodiscard]] QCoro::Task<Json> getSortedChatRecords();
    // Stores the record with its messages; throws the record store's localized failure.
    [[nodiscard]] QCoro::Task<void> addChatRecord(Json record);
    // Rewrites an existing chat's record; throws the record store's localized failure.
    [[nodiscard]] QCoro::Task<void> updateChatRecord(Json record);
    // Moves the chat into the recycle bin and removes its rows. False when that failed: the chat
    // then stays stored and listed.
    [[nodiscard]] QCoro::Task<bool> deleteChatRecord(QString chatId);
    [[nodiscard]] QCoro::Task<Json> getChatRecord(QString chatId);
    // The record with its API configuration, role(s) and mask refreshed from their stored versions.
    [[nodiscard]] QCoro::Task<Json> getLatestChatRecord(QString chatId, bool withMessages = true);

    // The cached list as last loaded.
    [[nodiscard]] const Json& chatRecords() const { return m_chatRecords; }

    // Receives the freshly loaded list after every load; set and cleared by the chat list page.
    std::function<void(const Json&)> onChatRecordsChanged;

    // The display order: pinned (`is_pinned` is the boolean true) before the rest, then the later
    // `updated_at` first. A summary whose `updated_at` is missing or unreadable sorts last in its
    // group instead of making the whole list unreadable. Stable for equal keys.
    [[nodiscard]] static Json sortChatRecords(Json records);
    // The summaries whose `title` contains the trimmed query, ignoring letter case; an empty query
    // keeps all. The order is kept.
    [[nodiscard]] static Json filterByTitle(const Json& records, const QString& query);
    [[nodiscard]] static bool isPinned(const Json& summary);

    ChatMetaManager();
    ~ChatMetaManager();

private:
    [[nodiscard]] QCoro::Task<void> ensureInitialized();
    [[nodiscard]] QCoro::Task<void> init();
    [[nodiscard]] QCoro::Task<void> loadChatRecords();

    bool m_isInitialized = false;
    Json m_chatRecords = Json::array();
};

}  // namespace vorel
