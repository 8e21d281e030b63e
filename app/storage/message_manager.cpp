/*
 * Keeps the loaded part of one chat, the window, in step with the message store. Public operations
 * first wait for the initial load; changes then go to the store, next to the window and, when
 * persistent memory is on, to the full-text index, before an upload may start. Store notices
 * caused by the manager's own writes are recognised through m_ownWrites, while other notices make
 * it read the store again. Changes to the window are collected and sent as signals from a zero
 * timer. Coroutines hold shared_from_this so that the manager survives their waits, and the upload
 * state lives in the shared object.
 */
#include "storage/message_manager.h"

#include "storage/db/db_error.h"

#include "core/async.h"
#include "core/error_text.h"
#include "platform/log.h"
#include "storage/chat_row_store.h"
#include "storage/db/db_error.h"
#include "storage/message_upload_target.h"
#include "storage/record_clock.h"
#include "storage/storage_error.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_history_store.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"

#include <QHash>
#include <QSet>
#include <QTimer>

namespace vorel {

namespace {

// The window's sort key: messages are ordered by (timestamp, row id), as the store pages them.
bool sortsBefore(const Json& a, const Json& b) {
    // Timestamps are compared as text, so their order is that of time only while they share one
    // format. Of two messages with equal timestamps and row ids 9 and 10, 9 comes first, because
    // the ids are compared as numbers.
    const QString ta = jsonText(a, "timestamp");
    const QString tb = jsonText(b, "timestamp");
    if (ta != tb) return ta < tb;
    return MessageManager::rowIdOf(a) < MessageManager::rowIdOf(b);
}

// The stored fields of a message, as the window shows them (the store's read form).
Json windowForm(const QString& id, const Json& message) {
    Json m = Json::object();
    m["id"] = toStd(id);
    m["role"] = message.contains("role") ? message["role"] : Json(nullptr);
    m["content"] = message.contains("content") ? message["content"] : Json(nullptr);
    m["timestamp"] = message.contains("timestamp") ? message["timestamp"] : Json(nullptr);
    for (const char* key : {"sender", "sender_avatar"})
        if (const Json* v = jsonMember(message, key)) m[key] = *v;
    const Json* synced = jsonMember(message, "is_synced");
    // True and any non-zero number become 1; false, 0, a missing field and other types become 0.
    // One form lets applyChanges and refreshWindowFromStore compare values directly.
    m["is_synced"] =
        synced && ((synced->is_boolean() && synced->get<bool>()) || (synced->is_number() && synced->get<double>() != 0))
            ? 1
            : 0;
    return m;
}

constexpr int kWalkPage = 200;

// Pages are read one message deeper than asked: that extra, oldest message answers whether older
// ones exist without counting the chat (a count reads every row of it). Takes it off the page
// (oldest first) and answers whether there was one.
bool dropLookAhead(Json& page, int limit) {
    // With a limit of 50, a page of 51 loses its first message and the answer is true; a page of
    // 50 or fewer stays whole and the answer is false.
    if (int(page.size()) <= limit) return false;
    page.erase(page.begin(), page.begin() + long(page.size() - size_t(limit)));
    return true;
}

}  // namespace

MessageManager::MessageManager(QString chatId, std::shared_ptr<MessageManagerRegistry::Shared> shared)
    : m_chatId(std::move(chatId)), m_shared(std::move(shared)) {
    Q_ASSERT(m_shared);
    // Writes made around the manager (a cloud download, a sync mark, a restore, another page's
    // delete) reach the window through the store's notices.
    connect(&chats(), &ChatStore::messageChanged, this,
            [this](const QString& chatId, const QString& messageId, StoreChanges) {
                if (chatId == m_chatId) followStoredChange(messageId);
            });
}

// Leaves a mark that followStoredChange takes away when the store's notice for this id arrives. An
// empty id marks a write to the whole chat, such as a clear or a replacement.
void MessageManager::noteOwnWrite(const QString& messageId) { m_ownWrites.insert(messageId); }

void MessageManager::followStoredChange(const QString& messageId) {
    // The manager's own writes are in the window already.
    if (m_ownWrites.remove(messageId)) return;
    // Before the first load there is no window to follow: the load reads what is stored.
    if (!m_isInitialized || weak_from_this().expired()) return;
    // An empty id announces a change to more than one message, so the window is read again as a
    // whole. Both tasks begin with shared_from_this, which throws without a shared owner; that is
    // why the expiry test above comes first.
    if (messageId.isEmpty()) {
        fireAndForget(refreshWindowFromStore());
        return;
    }
    fireAndForget(followStoredMessage(messageId));
}

QCoro::Task<void> MessageManager::refreshWindowFromStore() {
    auto self = shared_from_this();
    try {
        // As deep as the window reaches now; a notice of a write the window already shows (the
        // first load read it) changes nothing.
        const int limit = std::max(1, m_loadedPages) * m_shared->pageSize;
        Json window = co_await chats().getChatMessagesPaginated(m_chatId, limit + 1);
        if (!window.is_array()) co_return;
        const bool more = dropLookAhead(window, limit);
        if (window == m_messages && more == m_hasMore) co_return;
        m_messages = std::move(window);
        m_hasMore = more;
        // noteOldest leaves the id alone when the window is empty, so the old one has to be
        // dropped first.
        m_oldestMessageId.reset();
        noteOldest();
        announceWindow();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MessageManager - 读取聊天的新消息失败: ") + errorText(e));
    }
}

QCoro::Task<void> MessageManager::followStoredMessage(QString messageId) {
    auto self = shared_from_this();
    try {
        // The message as stored now, read where it lies: found means it is there and not deleted.
        auto reading = chats().getMessagesUpTo(m_chatId, messageId, 1);
        const MessageSlice slice = co_await std::move(reading);
        const bool stored = slice.found && !slice.messages.empty();
        // Looked up after the wait, since the window may have changed while the store was being
        // read and an earlier index could point at another message.
        const auto index = indexOf(messageId);
        if (!stored) {
            if (index) removeFromWindow(*index);
            co_return;
        }
        const Json& message = slice.messages.back();
        if (index)
            applyChanges(messageId, message);
        else
            insertIntoWindow(windowForm(messageId, message));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MessageManager - 读取聊天的新消息失败: ") + errorText(e));
    }
}

void MessageManager::startLoading() { fireAndForget(ensureInitialized()); }

ChatStore& MessageManager::chats() const { return m_shared->stores->chats(); }
MessageManager::~MessageManager() = default;

// ---- the window and its notices ----

std::optional<size_t> MessageManager::indexOf(const QString& messageId) const {
    // The search runs from the newest message to the oldest. The test i-- > 0 ends the unsigned
    // count at 0 and also covers an empty window.
    if (messageId.isEmpty()) return std::nullopt;
    const std::string id = toStd(messageId);
    for (size_t i = m_messages.size(); i-- > 0;) {
        const auto it = m_messages[i].find("id");
        if (it != m_messages[i].end() && it->is_string() && it->get_ref<const std::string&>() == id) return i;
    }
    return std::nullopt;
}

// The pointer leads into m_messages and goes stale as soon as a message is inserted or removed or
// the window is replaced. Do not hold it across a wait.
const Json* MessageManager::findMessage(const QString& messageId) const {
    const auto index = indexOf(messageId);
    return index ? &m_messages[*index] : nullptr;
}

// Answers false when the message is shown already or lies below the loaded part. A message sorting
// before the whole window is taken only when nothing older remains in the store or the window is
// empty.
bool MessageManager::insertIntoWindow(Json message) {
    const QString id = jsonText(message, "id");
    if (indexOf(id)) return false;
    size_t at = m_messages.size();
    while (at > 0 && sortsBefore(message, m_messages[at - 1])) --at;
    // Older than everything loaded while older messages exist: it belongs to a page not loaded.
    if (at == 0 && m_hasMore && !m_messages.empty()) return false;
    // Has to run before the insert: announce records whether the message is shown at that moment,
    // and flushNotices derives Added from that.
    announce(id);
    m_messages.insert(m_messages.begin() + long(at), std::move(message));
    noteOldest();
    return true;
}

void MessageManager::removeFromWindow(size_t index) {
    // Announced while the message is still in the window, so that the flush sees it was shown
    // before and reports Removed.
    announce(jsonText(m_messages[index], "id"));
    m_messages.erase(m_messages.begin() + long(index));
    // When the last shown message goes, the oldest id keeps its value, and loadMoreMessages can
    // still continue below it.
    noteOldest();
}

// Copies only the listed fields that are present in the changes and differ from what is shown.
// Equal values cause no notice, so applying the same change twice is harmless. A non-zero
// is_deleted removes the message and ignores the other fields.
void MessageManager::applyChanges(const QString& messageId, const Json& changes) {
    const auto index = indexOf(messageId);
    if (!index || !changes.is_object()) return;
    if (const Json* deleted = jsonMember(changes, "is_deleted");
        deleted && deleted->is_number() && deleted->get<double>() != 0) {
        removeFromWindow(*index);
        return;
    }
    Json& shown = m_messages[*index];
    bool changed = false;
    for (const char* key : {"content", "role", "timestamp", "sender", "sender_avatar", "is_synced"}) {
        const auto it = changes.find(key);
        if (it == changes.end() || shown.value(key, Json()) == *it) continue;
        if (!changed) announce(messageId);
        changed = true;
        shown[key] = *it;
    }
}

void MessageManager::noteOldest() {
    if (!m_messages.empty()) m_oldestMessageId = rowIdOf(m_messages.front());
}

// Fills the window for the time before the first load succeeds. It ends with m_loadedOnce and not
// with m_isInitialized, so after a first load that failed such messages are still accepted.
void MessageManager::showUntilLoaded(Json messages) {
    if (m_loadedOnce || !messages.is_array() || messages.empty()) return;
    m_messages = std::move(messages);
    announceWindow();
}

// Notes a message for the next flush. Only the first call in a batch records whether the message
// was shown, so several changes to it end in one notice that compares the state before the batch
// with the state after it.
void MessageManager::announce(const QString& messageId) {
    if (messageId.isEmpty() || m_windowPending) return;
    if (!m_pendingWasShown.contains(messageId)) {
        m_pendingOrder << messageId;
        m_pendingWasShown.insert(messageId, indexOf(messageId).has_value());
    }
    if (m_flushQueued) return;
    m_flushQueued = true;
    // The zero timer fires once control is back in the event loop, after the present run of
    // changes. With this object as its context, it does not fire after the manager is destroyed.
    QTimer::singleShot(0, this, &MessageManager::flushNotices);
}

// One notice for the whole window replaces the single ones: those waiting are dropped, and
// announce adds no more until the flush.
void MessageManager::announceWindow() {
    m_windowPending = true;
    m_pendingOrder.clear();
    m_pendingWasShown.clear();
    if (m_flushQueued) return;
    m_flushQueued = true;
    QTimer::singleShot(0, this, &MessageManager::flushNotices);
}

void MessageManager::flushNotices() {
    // Cleared before the signals go out, so a slot that changes the window queues a new flush.
    m_flushQueued = false;
    if (std::exchange(m_windowPending, false)) {
        m_pendingOrder.clear();
        m_pendingWasShown.clear();
        emit windowReplaced(m_chatId);
        return;
    }
    // Both collections are taken out before the first signal. A slot that changes the window then
    // starts a new batch and does not alter the one being walked.
    const QStringList order = std::exchange(m_pendingOrder, {});
    const QHash<QString, bool> wasShown = std::exchange(m_pendingWasShown, {});
    for (const QString& id : order) {
        const bool shown = indexOf(id).has_value();
        const bool before = wasShown.value(id);
        // Added and removed within one batch: nobody has seen the message, so nothing is sent. Not
        // shown before but shown now gives Added, shown both times gives Changed, and shown only
        // before gives Removed.
        if (!shown && !before) continue;
        emit messageChanged(m_chatId, id, !before ? Change::Added : shown ? Change::Changed : Change::Removed);
    }
}

QCoro::Task<void> MessageManager::ensureInitialized() {
    auto self = shared_from_this();
    if (m_isInitialized) co_return;
    // An operation that arrives while the first initialisation still runs waits for it: a second
    // first load finishing after a page was prepended would put the window back to one page.
    if (m_initializing) {
        auto waiting = m_initializing->future();
        co_await waiting;
        co_return;
    }
    // The local pointer keeps the completer alive when the failure path resets the member, so
    // those waiting can still be released. With the member empty, a later call starts the
    // initialisation anew.
    const auto initializing = std::make_shared<Completer<bool>>();
    m_initializing = initializing;
    try {
        co_await init();
    } catch (...) {
        m_initializing.reset();
        initializing->complete(false);
        throw;
    }
    initializing->complete(true);
}

// loadInitialMessages logs a failed read and does not throw it, so the manager counts as
// initialised even then. Without an index factory m_index stays null, which is why its users test
// it.
QCoro::Task<void> MessageManager::init() {
    auto self = shared_from_this();
    if (!m_index && m_shared->indexFactory) m_index = m_shared->indexFactory();
    co_await loadInitialMessages();
    m_isInitialized = true;
}

QCoro::Task<void> MessageManager::loadInitialMessages() {
    auto self = shared_from_this();
    try {
        const qint64 stored = m_shared->stores->preferences().getChatMessagePageSize();
        // A stored size below 1 leaves the present size in force, and larger ones are capped at
        // 1048576 before the narrowing to int. The value sits in the shared object and so applies
        // to other managers holding the same one. Reading it on each load lets a changed setting
        // take effect with the next refresh.
        if (stored >= 1) m_shared->pageSize = int(qMin<qint64>(stored, 1 << 20));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MessageManager - 读取分页大小失败: ") + errorText(e));
    }
    try {
        const int limit = m_loadedPages * m_shared->pageSize;
        Json window = co_await chats().getChatMessagesPaginated(m_chatId, limit + 1);
        // The window is replaced only after the read has succeeded; when the store throws, the
        // messages shown until then stay.
        m_messages = window.is_array() ? std::move(window) : Json::array();
        m_hasMore = dropLookAhead(m_messages, limit);
        m_oldestMessageId.reset();
        noteOldest();
        m_loadedOnce = true;
        announceWindow();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MessageManager - 加载初始消息失败: ") + errorText(e));
    }
}

QCoro::Task<Json> MessageManager::refreshMessages() {
    auto self = shared_from_this();
    co_await ensureInitialized();
    co_await loadInitialMessages();
    // A copy: co_return of a member would move the cache out of this object.
    Json copy = m_messages;
    co_return copy;
}

QCoro::Task<void> MessageManager::waitForFirstLoad() {
    auto self = shared_from_this();
    co_await ensureInitialized();
}

// Puts the next older page in front of the window and answers just that page. An empty array can
// mean that nothing older exists, that no oldest message is known, or that the read failed.
QCoro::Task<Json> MessageManager::loadMoreMessages() {
    auto self = shared_from_this();
    co_await ensureInitialized();
    if (!m_hasMore || !m_oldestMessageId) co_return Json::array();
    try {
        const int limit = m_shared->pageSize;
        Json page = co_await chats().getChatMessagesPaginated(m_chatId, limit + 1, m_oldestMessageId);
        if (!page.is_array() || page.empty()) {
            m_hasMore = false;
            co_return Json::array();
        }
        // The look-ahead message has to go before the oldest id is taken. With a page size of 50
        // and 51 messages read, taking the id first would make the next read start below the
        // message just dropped, and that message would never be shown.
        const bool older = dropLookAhead(page, limit);
        m_oldestMessageId = jsonText(page.front(), "id").toLongLong();
        // The page is copied because it is also the result. The shown messages are moved behind
        // it, with no wait before the window is whole again.
        Json window = page;
        for (auto& m : m_messages) window.push_back(std::move(m));
        m_messages = std::move(window);
        // Counted so that later refreshes read as deep as the window now reaches.
        ++m_loadedPages;
        m_hasMore = older;
        announceWindow();
        co_return page;
    } catch (const DbDamagedError& e) {
        // A damaged page stays damaged: the window ends where it could be read.
        logLine(QStringLiteral("MessageManager - 加载更多消息失败: ") + errorText(e));
        m_historyDamage = e.message();
        m_hasMore = false;
        announceWindow();
    } catch (const std::exception& e) {
        // Other errors leave m_hasMore and the oldest id as they were, so the next call tries the
        // same page again.
        logLine(QStringLiteral("MessageManager - 加载更多消息失败: ") + errorText(e));
    }
    co_return Json::array();
}

QCoro::Task<Json> MessageManager::getAllMessages() {
    auto self = shared_from_this();
    co_await ensureInitialized();
    co_return co_await chats().getChatMessages(m_chatId);
}

QCoro::Task<qint64> MessageManager::getMessagesCount() {
    auto self = shared_from_this();
    co_await ensureInitialized();
    co_return co_await chats().getChatMessagesCount(m_chatId);
}

// Reads straight from the store, without waiting for the first load and without touching the
// window. A limit below 1 is raised to 1.
QCoro::Task<Json> MessageManager::readPage(int limit, std::optional<qint64> olderThan) {
    auto self = shared_from_this();
    Json page = co_await chats().getChatMessagesPaginated(m_chatId, std::max(1, limit), olderThan);
    co_return page.is_array() ? page : Json::array();
}

// Hands the chat to the visitor page by page, newest page first and each page oldest first, until
// the visitor answers false. 450 messages in pages of 200 take three reads, as the short page of
// 50 ends the walk; 400 messages also take three, the last one empty.
QCoro::Task<void> MessageManager::walkBackward(PageVisitor visit, int pageSize) {
    auto self = shared_from_this();
    const int size = pageSize > 0 ? pageSize : kWalkPage;
    std::optional<qint64> before;
    for (;;) {
        const Json page = co_await readPage(size, before);
        if (page.empty()) co_return;
        if (!visit(page)) co_return;
        if (int(page.size()) < size) co_return;
        // Pages are oldest first, so the front message marks where the next read has to continue.
        before = rowIdOf(page.front());
    }
}

// Collects from the newest message backwards and stops at the first row id that is not above the
// given one. For rows 5 to 9 and rowId 6 it gathers 9, 8, 7 and answers them turned round as 7, 8,
// 9.
QCoro::Task<Json> MessageManager::messagesAfter(qint64 rowId) {
    auto self = shared_from_this();
    Json newestFirst = Json::array();
    // Named before the co_await: GCC 12 frees a capturing lambda twice inside a co_await expression.
    PageVisitor visit = [&newestFirst, rowId](const Json& page) {
        for (size_t i = page.size(); i-- > 0;) {
            if (rowIdOf(page[i]) <= rowId) return false;
            newestFirst.push_back(page[i]);
        }
        return true;
    };
    co_await walkBackward(std::move(visit));
    Json out = Json::array();
    for (size_t i = newestFirst.size(); i-- > 0;) out.push_back(std::move(newestFirst[i]));
    co_return out;
}

QCoro::Task<qint64> MessageManager::addMessage(Json message) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    if (!message.is_object()) message = Json::object();
    // The window shows the time the store keeps, so it is set here when the caller gave none.
    if (!jsonMember(message, "timestamp")) message["timestamp"] = toStd(RecordClock::nowIso());
    // The store comes first because it assigns the row id that the window and the index need. When
    // it throws, neither of them has been touched.
    const qint64 rowId = co_await chats().appendChatMessage(m_chatId, message);
    noteOwnWrite(QString::number(rowId));
    insertIntoWindow(windowForm(QString::number(rowId), message));
    if (m_persistentMemoryEnabled && m_index) {
        // The message is stored already, so a failing index is logged and the call still succeeds.
        try {
            const QString timestamp = jsonText(message, "timestamp", RecordClock::nowIso());
            co_await m_index->addMessageToIndex(m_chatId, QString::number(rowId), jsonText(message, "role"),
                                                jsonText(message, "content"), timestamp);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("MessageManager - 添加消息到FTS索引失败: ") + errorText(e));
        }
    }
    // The empty placeholder a streamed reply fills later is not uploaded.
    const bool placeholder =
        jsonText(message, "role") == QLatin1String("assistant") && jsonText(message, "content").trimmed().isEmpty();
    if (!placeholder) triggerAutoUpload();
    co_return rowId;
}

// A change of content also resets is_synced, overriding a value the caller passed, so the message
// is due for upload again. Changes to other fields alone touch neither the index nor the upload.
// updateFts and skipAutoSync suppress just those two follow-up steps.
QCoro::Task<void> MessageManager::updateMessage(QString messageId, Json changes, bool skipAutoSync, bool updateFts) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    if (!changes.is_object()) changes = Json::object();
    const bool contentChanged = changes.contains("content");
    if (contentChanged) changes["is_synced"] = 0;
    co_await chats().updateChatMessage(m_chatId, messageId, changes);
    noteOwnWrite(messageId);
    applyChanges(messageId, changes);
    if (m_persistentMemoryEnabled && m_index && contentChanged && updateFts) {
        try {
            co_await m_index->updateMessageInIndex(m_chatId, messageId, jsonText(changes, "content"));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("MessageManager - 更新FTS索引失败: ") + errorText(e));
        }
    }
    if (contentChanged && !skipAutoSync) triggerAutoUpload();
}

// Takes no shared pointer of its own: updateMessage holds one, and nothing here uses the object
// after that call.
QCoro::Task<void> MessageManager::updateMessageContentById(QString messageId, QString content, bool skipAutoSync,
                                                           bool updateFts) {
    Json changes = Json::object();
    changes["content"] = toStd(content);
    co_await updateMessage(std::move(messageId), std::move(changes), skipAutoSync, updateFts);
}

// Stores content without updating the index or starting an upload, unlike updateMessage. The
// message is still marked as not synced, so a later upload can pick it up.
QCoro::Task<void> MessageManager::updatePartialContent(QString messageId, QString content) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    Json changes = Json::object();
    changes["content"] = toStd(content);
    changes["is_synced"] = 0;
    co_await chats().updatePartialMessage(m_chatId, messageId, changes);
    noteOwnWrite(messageId);
    applyChanges(messageId, changes);
}

QCoro::Task<void> MessageManager::deleteMessage(QString messageId) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    co_await chats().deleteChatMessage(m_chatId, messageId);
    noteOwnWrite(messageId);
    // A message on a page that is not loaded has no index and needs no change to the window.
    if (const auto index = indexOf(messageId)) removeFromWindow(*index);
    if (m_persistentMemoryEnabled && m_index) {
        try {
            co_await m_index->deleteMessageFromIndex(m_chatId, messageId);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("MessageManager - 从FTS索引删除消息失败: ") + errorText(e));
        }
    }
    triggerAutoUpload();
}

// Lifts the deletion mark of a row the store still holds. The window and the index are filled from
// the message passed in, not from the store, so the caller has to hand over its full fields with
// the id.
QCoro::Task<void> MessageManager::restoreMessage(Json message) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    const QString messageId = jsonText(message, "id");
    Json changes = Json::object();
    changes["is_deleted"] = 0;
    changes["is_synced"] = 0;
    co_await chats().updateChatMessage(m_chatId, messageId, changes);
    noteOwnWrite(messageId);
    Json shown = windowForm(messageId, message);
    // The passed message may still carry its old mark, while the stored row has just been set to
    // 0.
    shown["is_synced"] = 0;
    insertIntoWindow(std::move(shown));
    if (m_persistentMemoryEnabled && m_index) {
        try {
            co_await m_index->addMessageToIndex(m_chatId, messageId, jsonText(message, "role"),
                                                jsonText(message, "content"),
                                                jsonText(message, "timestamp", RecordClock::nowIso()));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("MessageManager - 恢复消息的FTS索引失败: ") + errorText(e));
        }
    }
    triggerAutoUpload();
}

QCoro::Task<void> MessageManager::clearMessages(bool clearIndex) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    co_await chats().deleteAllChatMessages(m_chatId);
    noteOwnWrite(QString());
    if (m_persistentMemoryEnabled && clearIndex && m_index) {
        try {
            co_await m_index->clearChatIndex(m_chatId);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("MessageManager - 清空FTS索引失败: ") + errorText(e));
        }
    }
    // All four fields are reset together. A leftover oldest id or m_hasMore would let
    // loadMoreMessages ask for pages of a chat that is now empty.
    m_messages = Json::array();
    m_hasMore = false;
    m_oldestMessageId.reset();
    m_loadedPages = 1;
    announceWindow();
    triggerAutoUpload();
}

QCoro::Task<void> MessageManager::clearMessagesSince(QString messageId, bool clearIndex) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    co_await chats().deleteChatMessagesSince(m_chatId, messageId);
    noteOwnWrite(QString());
    const qint64 keepUpTo = messageId.toLongLong();
    // Runs from the end because removeFromWindow shifts the messages behind the index. With
    // messageId 7 and rows 5 to 9, rows 9 and 8 go, and 7 itself stays.
    for (size_t i = m_messages.size(); i-- > 0;)
        if (rowIdOf(m_messages[i]) > keepUpTo) removeFromWindow(i);
    m_loadedPages = 1;
    if (clearIndex && m_index) {
        try {
            co_await m_index->deleteChatIndexSince(m_chatId, messageId);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("MessageManager - 清理FTS索引失败: ") + errorText(e));
        }
    }
    triggerAutoUpload();
}

// Unlike a failing index, a failing history load is passed on after logging, and no upload is
// started then.
QCoro::Task<void> MessageManager::loadChatHistory(QString historyId) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    try {
        co_await m_shared->stores->chatHistories().loadChatHistory(m_chatId, historyId);
        noteOwnWrite(QString());
        co_await refreshMessages();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MessageManager - 加载历史记录失败: ") + errorText(e));
        throw;
    }
    triggerAutoUpload();
}

// Replaces the chat's messages with those of a saved topic. The snapshot is read before anything
// is changed, so a missing one throws with the chat intact. A snapshot without a message list
// leaves the chat empty.
QCoro::Task<void> MessageManager::replaceWithChatHistory(QString historyId) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    AppStores& stores = *m_shared->stores;
    auto reading = stores.chatHistories().getChatHistory(m_chatId, historyId);
    const std::optional<Json> snapshot = co_await std::move(reading);
    if (!snapshot) throw StorageError(QStringLiteral("History file not found"));
    const Json* listed = jsonMember(*snapshot, "messages");
    // Named before awaiting: GCC 12 destroys temporaries of a co_await expression twice.
    Json topic = listed && listed->is_array() ? *listed : Json::array();
    auto replacing = stores.chats().replaceChatMessages(m_chatId, std::move(topic));
    co_await std::move(replacing);
    noteOwnWrite(QString());

    m_loadedPages = 1;
    co_await loadInitialMessages();

    // The manager may have been made for this step alone (no page open): the record says whether
    // the chat keeps a persistent memory.
    bool memory = m_persistentMemoryEnabled;
    if (!memory) {
        try {
            auto reading = stores.chats().getChatRecord(m_chatId, false);
            const Json record = co_await std::move(reading);
            // Only a boolean true turns mirroring on; a missing field or any other value counts as
            // off.
            memory = record.is_object() && record.value("persistent_memory_enabled", Json(false)) == Json(true);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("MessageManager - 读取永久记忆开关失败: ") + errorText(e));
        }
    }
    if (memory && m_index) {
        // Switched on before the rebuild, so that messages added or changed from here on are
        // mirrored as well.
        setPersistentMemoryEnabled(true);
        try {
            // The whole chat is read from the store, as the window holds one page at most after
            // the reload.
            Json all = co_await getAllMessages();
            auto rebuilding = m_index->rebuildChatIndexWithProgress(m_chatId, std::move(all), MessageIndex::Progress());
            co_await std::move(rebuilding);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("MessageManager - 重建恢复话题的FTS索引失败: ") + errorText(e));
        }
    }
    triggerAutoUpload();
}

// Searches only the loaded window. For user, assistant, user, assistant it answers the last two;
// without a user message in the window the answer is empty.
QCoro::Task<Json> MessageManager::getLastUserMessagesToEnd() {
    auto self = shared_from_this();
    co_await ensureInitialized();
    Json out = Json::array();
    for (size_t i = m_messages.size(); i-- > 0;) {
        if (jsonText(m_messages[i], "role") != QLatin1String("user")) continue;
        for (size_t j = i; j < m_messages.size(); ++j) out.push_back(m_messages[j]);
        break;
    }
    co_return out;
}

void MessageManager::setPersistentMemoryEnabled(bool enabled) {
    // Nothing turns mirroring off again for the life of the manager.
    if (enabled) m_persistentMemoryEnabled = true;
}

// An empty array can mean no match, memory switched off, no index or a failed search; only the
// failure leaves a log line.
QCoro::Task<Json> MessageManager::searchPersistentMemory(QString query, int limit) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    if (!m_persistentMemoryEnabled || !m_index) co_return Json::array();
    try {
        co_return co_await m_index->searchMessages(m_chatId, query, limit);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MessageManager - 永久记忆搜索失败: ") + errorText(e));
    }
    co_return Json::array();
}

// The count is asked whether or not mirroring is on. Without an index, or when the index fails, it
// is 0.
QCoro::Task<Json> MessageManager::getPersistentMemoryStats() {
    auto self = shared_from_this();
    co_await ensureInitialized();
    qint64 count = 0;
    try {
        if (m_index) count = co_await m_index->getChatIndexCount(m_chatId);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MessageManager - 获取永久记忆统计失败: ") + errorText(e));
        count = 0;
    }
    Json stats = Json::object();
    stats["indexed_messages"] = count;
    co_return stats;
}

// Rebuilds from the stored messages, not from the window. The first report uses 0 of 0, as the
// number of messages is not known before they are read. Errors are logged and passed on, so the
// caller learns that the rebuild did not finish.
QCoro::Task<void> MessageManager::rebuildPersistentMemoryIndexWithProgress(MessageIndex::Progress progress) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    if (!m_persistentMemoryEnabled || !m_index) co_return;
    try {
        if (progress) progress(0, 0, QStringLiteral("正在获取所有消息..."));
        Json all = co_await getAllMessages();
        co_await m_index->rebuildChatIndexWithProgress(m_chatId, std::move(all), progress);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MessageManager - 永久记忆索引重建失败: ") + errorText(e));
        throw;
    }
}

QCoro::Task<void> MessageManager::clearPersistentMemoryIndex() {
    auto self = shared_from_this();
    co_await ensureInitialized();
    if (!m_persistentMemoryEnabled || !m_index) co_return;
    try {
        co_await m_index->clearChatIndex(m_chatId);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MessageManager - 清空永久记忆索引失败: ") + errorText(e));
        throw;
    }
}

// Starts an upload run for the chat or, when one is under way, asks it for another turn. Ten
// changes during one upload lead to a single further turn, because the request is kept as a set
// entry.
void MessageManager::triggerAutoUpload() {
    auto& r = *m_shared;
    if (r.uploading.contains(m_chatId)) {
        // The running upload takes one more turn when it ends, so the change goes up without two
        // uploads sending the same rows side by side.
        r.uploadAgain.insert(m_chatId);
        return;
    }
    // Entered before the task starts, so that a change arriving while it runs finds the mark and
    // does not start a second run.
    r.uploading.insert(m_chatId);
    fireAndForget(runUploads());
}

QCoro::Task<void> MessageManager::runUploads() {
    auto self = shared_from_this();
    auto& r = *m_shared;
    do {
        // The request is taken back before the upload, not after it; otherwise a change made while
        // the upload runs would be forgotten. Nothing waits between the final test and the removal
        // of the running mark, so no request slips in between.
        r.uploadAgain.remove(m_chatId);
        co_await uploadOnce();
    } while (r.uploadAgain.contains(m_chatId));
    r.uploading.remove(m_chatId);
}

QCoro::Task<void> MessageManager::uploadOnce() {
    auto self = shared_from_this();
    try {
        // Only the switch is wanted: the record without its messages.
        const Json record = co_await chats().getChatRecord(m_chatId, false);
        // A missing or null switch counts as off and ends the turn quietly. Any other value that
        // is not a boolean is thrown and logged by the catch below.
        const auto flag = record.is_object() ? record.find("auto_sync_enabled") : record.end();
        if (!record.is_object() || flag == record.end() || flag->is_null()) co_return;
        if (!flag->is_boolean()) throw std::runtime_error("auto_sync_enabled is not a boolean");
        if (!flag->get<bool>()) co_return;

        const auto targetFactory = m_shared->uploadTargetFactory;
        // Without a factory or a target nothing is uploaded, and the messages keep their unsynced
        // state.
        std::unique_ptr<MessageUploadTarget> cloud = targetFactory ? targetFactory() : nullptr;
        if (!cloud || !(co_await cloud->acceptsChat(m_chatId))) co_return;

        const Json unsynced = co_await chats().getUnsyncedMessages(m_chatId);
        if (!unsynced.is_array() || unsynced.empty()) co_return;

        QList<Json> batch;
        for (const Json& m : unsynced) batch.append(m);
        // The service answers above 0 only when the server took every message of the batch.
        const int accepted = co_await cloud->upload(m_chatId, batch);
        // With 5 messages sent and 3 accepted, none is marked, and all 5 stay due for a later
        // upload.
        if (accepted < int(batch.size())) co_return;
        // Gets the messages as they were read before the upload. Only the ids it answers are
        // marked in the window.
        const QStringList marked = co_await chats().markMessagesAsSynced(m_chatId, unsynced);
        for (const QString& id : marked) noteOwnWrite(id);
        logLine(QStringLiteral("MessageManager - 自动同步完成：") + QString::number(marked.size()) +
                QStringLiteral(" 条消息"));
        // Ids outside the loaded window are passed over by applyChanges.
        for (const QString& id : marked) applyChanges(id, Json{{"is_synced", 1}});
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MessageManager - 自动同步失败: ") + errorText(e));
    }
}

}  // namespace vorel
