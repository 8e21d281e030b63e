#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

// A run of a chat's messages cut at one of them (see ChatRowStore::getMessagesUpTo).
struct MessageSlice {
    bool found = false;             // the message cut at is one of the chat's non-deleted messages
    Json messages = Json::array();  // oldest first, in the read form of getChatMessages
    bool more = false;              // a message of the chat follows the last one of `messages`
};

// A keyword search in one chat: the keyword as typed (found anywhere in a message's text, ASCII
// letters in either case), and a text whose messages are never hits (their whole text, spaces
// around it aside, is this one), such as the hidden continue request; empty: none is left out.
struct MessageSearch {
    QString chatId;
    QString keyword;
    QString hiddenText;

    [[nodiscard]] bool hides(const Json& message) const {
        return !hiddenText.isEmpty() && jsonText(message, "content").trimmed() == hiddenText;
    }
};

// The chat and message rows the record store's chat operations stand on. DbChatRowStore keeps them
// in the application database; ChatStore adds time stamps, summaries, the recycle bin and the
// change notices. Every operation throws on failure (ChatStore turns that into its own message).
class ChatRowStore {
public:
    virtual ~ChatRowStore() = default;

    // Chat summaries, newest `updated_at` first; equal stamps by id, descending.
    virtual QCoro::Task<Json> getChatConfigs() = 0;
    // Whether the chat has a row. Stores that cannot ask directly look for it among the summaries.
    virtual QCoro::Task<bool> hasChat(QString chatId) {
        const Json summaries = co_await getChatConfigs();
        for (const auto& s : summaries)
            if (jsonText(s, "id") == chatId) co_return true;
        co_return false;
    }
    // The full record with its non-deleted messages ({id, messages: []} when there is no row).
    virtual QCoro::Task<Json> getChatRecord(QString chatId) = 0;
    // The record without its messages: what opening a chat needs (its page loads the messages a
    // page at a time). Stores that cannot skip them read the full record and drop them.
    virtual QCoro::Task<Json> getChatRecordWithoutMessages(QString chatId) {
        Json record = co_await getChatRecord(std::move(chatId));
        if (record.is_object()) record.erase("messages");
        co_return record;
    }
    // Inserts or replaces the chat's row from the record (its `messages` are not stored here).
    virtual QCoro::Task<void> saveChatMetaDataFromRecord(Json record) = 0;
    // Rewrites the existing row of the record's id; no row: nothing happens.
    virtual QCoro::Task<void> updateChatConfig(Json record) = 0;
    // Sets `updated_at` and, when given, `last_message` inside the stored record of an existing
    // row and leaves every other field as stored (one statement, so nothing saved meanwhile by
    // another caller is lost). No row: nothing happens.
    virtual QCoro::Task<void> touchChat(QString chatId, QString updatedAt, std::optional<QString> lastMessage) = 0;
    // Reads the chat's stored record (without messages), lets `edit` change it and writes it back
    // as one step that no other write of the chat can fall between (one transaction in the
    // database). `edit` gets whether the row exists (without one, the record holds just its id)
    // and answers false to write nothing. It may run on another thread, so it touches nothing but
    // the record. Answers the record as written, nothing when nothing was.
    using RecordEdit = std::function<bool(Json& record, bool exists)>;
    virtual QCoro::Task<std::optional<Json>> editChatRecord(QString chatId, RecordEdit edit) {
        const bool exists = co_await hasChat(chatId);
        Json record = Json::object();
        if (exists) record = co_await getChatRecordWithoutMessages(chatId);
        if (!record.is_object() || !edit(record, exists)) co_return std::nullopt;
        record["id"] = toStd(chatId);
        if (exists)
            co_await updateChatConfig(record);
        else
            co_await saveChatMetaDataFromRecord(record);
        co_return record;
    }
    // Removes the chat's row and every message row of it, in one transaction.
    virtual QCoro::Task<void> deleteChatRecord(QString chatId) = 0;
    // Inserts or replaces the chat's row and upserts its messages under the same id, in one
    // transaction (the import of old per-chat files).
    virtual QCoro::Task<void> importChat(Json record, Json messages) = 0;

    virtual QCoro::Task<Json> getChatMessages(QString chatId) = 0;
    virtual QCoro::Task<qint64> appendChatMessage(QString chatId, Json message) = 0;
    // Upserts a list of messages (matched by uuid, else by timestamp) in one transaction.
    virtual QCoro::Task<void> saveChatMessages(QString chatId, Json messages) = 0;
    virtual QCoro::Task<void> updateChatMessage(QString chatId, QString messageId, Json changes) = 0;
    virtual QCoro::Task<void> deleteChatMessage(QString chatId, QString messageId) = 0;
    virtual QCoro::Task<void> deleteAllChatMessages(QString chatId) = 0;
    virtual QCoro::Task<void> deleteChatMessagesSince(QString chatId, QString messageId) = 0;
    virtual QCoro::Task<Json> getChatMessagesPaginated(QString chatId, int limit, std::optional<qint64> sinceId) = 0;
    virtual QCoro::Task<qint64> getChatMessagesCount(QString chatId) = 0;
    // The id of the chat's newest message (what the window shows last), or "" when it has none.
    virtual QCoro::Task<QString> getNewestMessageId(QString chatId) {
        const Json newest = co_await getChatMessagesPaginated(std::move(chatId), 1, std::nullopt);
        co_return newest.is_array() && !newest.empty() ? jsonText(newest.back(), "id") : QString();
    }
    virtual QCoro::Task<Json> searchChatMessages(QString chatId, QString keyword) = 0;
    // The hits of `search` from the `offset`-th on, at most `limit`, newest first in the order of
    // searchChatMessages, in its form. Stores that cannot page in place search the whole chat.
    virtual QCoro::Task<Json> searchMessagePage(MessageSearch search, int offset, int limit) {
        const Json all = co_await searchChatMessages(search.chatId, search.keyword);
        Json page = Json::array();
        int skipped = 0;
        for (const Json& hit : all) {
            if (search.hides(hit)) continue;
            if (skipped++ < offset) continue;
            if (int(page.size()) >= limit) break;
            page.push_back(hit);
        }
        co_return page;
    }
    // How many hits `search` has.
    virtual QCoro::Task<qint64> countMessageHits(MessageSearch search) {
        const Json all = co_await searchChatMessages(search.chatId, search.keyword);
        co_return qint64(std::count_if(all.begin(), all.end(), [&](const Json& hit) { return !search.hides(hit); }));
    }

    // The message `messageId` and up to `limit` − 1 messages before it, in the order of
    // getChatMessages (timestamp, then row id); `more` tells whether any message follows it.
    // Not found: an empty slice. Stores that cannot cut in place read the whole chat.
    virtual QCoro::Task<MessageSlice> getMessagesUpTo(QString chatId, QString messageId, int limit) {
        const Json all = co_await getChatMessages(std::move(chatId));
        co_return sliceOf(all, messageId, limit, /*upTo=*/true);
    }
    // Up to `limit` messages after the message `messageId`; `more` tells whether others follow them.
    virtual QCoro::Task<MessageSlice> getMessagesAfter(QString chatId, QString messageId, int limit) {
        const Json all = co_await getChatMessages(std::move(chatId));
        co_return sliceOf(all, messageId, limit, /*upTo=*/false);
    }
    // Soft-deletes every message of the chat and upserts `messages` (as saveChatMessages does), as
    // one step where the store can: a failure leaves the chat's messages as they were.
    virtual QCoro::Task<void> replaceChatMessages(QString chatId, Json messages) {
        co_await deleteAllChatMessages(chatId);
        co_await saveChatMessages(std::move(chatId), std::move(messages));
    }

    // What the cloud sync reads and marks. Stores without sync marks have nothing to upload.
    // At most 10 rows of the chat not yet synced, oldest `timestamp` first, soft-deleted rows
    // included (so deletions reach the cloud), in the sync form: id, uuid, role, content,
    // timestamp, is_deleted, sender, sender_avatar.
    virtual QCoro::Task<Json> getUnsyncedMessages(QString chatId) {
        (void)chatId;
        co_return Json::array();
    }
    // Marks the rows of `sent` (as getUnsyncedMessages gave them) synced, but only those whose
    // stored content and deletion flag are still the ones sent: a row changed while its upload was
    // on the way stays unsynced and goes up again. Answers the ids it marked.
    virtual QCoro::Task<QStringList> markSentMessagesAsSynced(QString chatId, Json sent) {
        (void)chatId;
        (void)sent;
        co_return QStringList();
    }
    // Every row of the chat, deleted ones included, oldest first, in the sync form.
    virtual QCoro::Task<Json> getAllChatMessages(QString chatId) { return getChatMessages(std::move(chatId)); }
    // The newest `timestamp` of the chat's rows, deleted ones included; "" when it has none.
    virtual QCoro::Task<QString> getNewestMessageTime(QString chatId) {
        const Json all = co_await getAllChatMessages(std::move(chatId));
        QString newest;
        if (all.is_array())
            for (const Json& m : all)
                if (const QString t = jsonText(m, "timestamp"); t > newest) newest = t;
        co_return newest;
    }
    // Whether any stored chat has persistent memory switched on.
    virtual QCoro::Task<bool> hasAnyPersistentMemoryEnabled() { co_return false; }

protected:
    // The slice of `all` (a whole chat, oldest first) cut at the message `messageId`.
    static MessageSlice sliceOf(const Json& all, const QString& messageId, int limit, bool upTo) {
        MessageSlice slice;
        if (!all.is_array()) return slice;
        const int count = int(all.size());
        int at = -1;
        for (int i = 0; i < count && at < 0; ++i)
            if (jsonText(all[size_t(i)], "id") == messageId) at = i;
        if (at < 0) return slice;
        slice.found = true;
        const int from = upTo ? std::max(0, at - limit + 1) : at + 1;
        const int to = upTo ? at + 1 : std::min(count, at + 1 + std::max(0, limit));
        for (int i = from; i < to; ++i) slice.messages.push_back(all[size_t(i)]);
        slice.more = to < count;
        return slice;
    }
};

}  // namespace vorel
