#include "storage/chat_meta_manager.h"

#include "core/async.h"
#include "core/error_text.h"
#include "platform/log.h"
#include "storage/record_clock.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"

#include <QDate>
#include <QMetaObject>
#include <QThreadPool>
#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace vorel {

namespace {

constexpr const char* kUntitledChat = "New Chat";
constexpr qint64 kMsPerDay = 86'400'000;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr qint64 daysFromCivil(int y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return qint64(era) * 146097 + doe - 719468;
}

qint64 wallClockOrder(int y, int mo, int d, int h, int mi, int s, int ms) {
    return daysFromCivil(y, mo, d) * kMsPerDay + qint64(h) * 3'600'000 + qint64(mi) * 60'000 + qint64(s) * 1000 + ms;
}

// The stored form "yyyy-MM-ddTHH:mm:ss" with an optional fraction and no zone, read without
// building a date-time; nullopt for anything else.
std::optional<qint64> storedFormOrder(std::string_view t) {
    if (t.size() < 19 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    const auto number = [&](size_t at, size_t len) -> int {
        int v = 0;
        for (size_t i = at; i < at + len; ++i) {
            if (t[i] < '0' || t[i] > '9') return -1;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    const int y = number(0, 4), mo = number(5, 2), d = number(8, 2);
    const int h = number(11, 2), mi = number(14, 2), s = number(17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return std::nullopt;
    if (!QDate::isValid(y, mo, d) || h > 23 || mi > 59 || s > 59) return std::nullopt;
    int ms = 0;
    size_t i = 19;
    if (i < t.size() && t[i] == '.') {
        int digits = 0;
        for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits)
            if (digits < 3) ms = ms * 10 + (t[i] - '0');
        if (digits == 0) return std::nullopt;
        for (; digits < 3; ++digits) ms *= 10;
    }
    if (i != t.size()) return std::nullopt;
    return wallClockOrder(y, mo, d, h, mi, s, ms);
}

QString summaryId(const Json& summary) { return jsonText(summary, "id"); }

const std::string& updatedText(const Json& summary) {
    static const std::string none;
    const Json* v = jsonMember(summary, "updated_at");
    return v && v->is_string() ? v->get_ref<const std::string&>() : none;
}

Json summaryMemberOr(const Json& obj, const char* key, Json fallback) {
    const Json* v = jsonMember(obj, key);
    return v ? *v : std::move(fallback);
}

// The summary the record store's list gives for a stored record: the same keys in the same order.
// `lastMessage` is the newest message's content when it was read, else the previous summary's. A
// record without `created_at` (records of every current writer have one) is listed by the store
// with the row's own creation time, which the record does not carry: the write time stands in
// until the next reload brings the stored one.
Json summaryOf(const QString& chatId, const Json& stored, const Json* previous,
               const std::optional<Json>& lastMessage) {
    Json s = Json::object();
    s["id"] = previous ? summaryMemberOr(*previous, "id", toStd(chatId)) : Json(toStd(chatId));
    s["title"] = summaryMemberOr(stored, "title", kUntitledChat);
    s["created_at"] = summaryMemberOr(
        stored, "created_at",
        previous ? summaryMemberOr(*previous, "created_at", stored["updated_at"]) : stored["updated_at"]);
    s["updated_at"] = stored["updated_at"];
    for (const char* key : {"role", "mask", "api"}) s[key] = summaryMemberOr(stored, key, nullptr);
    s["last_message"] = lastMessage ? *lastMessage
                        : previous  ? summaryMemberOr(*previous, "last_message", nullptr)
                                    : Json();
    s["is_group_chat"] = summaryMemberOr(stored, "is_group_chat", false);
    s["is_pinned"] = summaryMemberOr(stored, "is_pinned", false);
    if (s["is_group_chat"] == Json(true) && jsonMember(stored, "roles")) s["roles"] = stored["roles"];
    return s;
}

// A chat id as the text summaryId() gives, without building a QString (the lookup key of the
// cache and of its comparisons).
std::string idText(const Json& summary) {
    const Json* id = jsonMember(summary, "id");
    if (!id) return {};
    return id->is_string() ? id->get<std::string>() : id->dump();
}

// What turned `before` into `after`, chat by chat, in the order of `after` (removals last). The
// usual reload finds the same chats in the same order and needs no lookup table for that part.
std::vector<ChatMetaManager::Change> differences(const Json& before, const Json& after) {
    using Kind = ChatMetaManager::ChangeKind;
    std::vector<ChatMetaManager::Change> changes;
    const auto sameId = [](const Json& a, const Json& b) {
        const Json* x = jsonMember(a, "id");
        const Json* y = jsonMember(b, "id");
        return x && y ? *x == *y : x == y;
    };
    size_t same = 0;
    for (const size_t common = std::min(before.size(), after.size()); same < common; ++same) {
        if (!sameId(before[same], after[same])) break;
        if (before[same] != after[same]) changes.push_back({summaryId(after[same]), Kind::Updated});
    }
    std::unordered_map<std::string, const Json*> rest;
    rest.reserve(before.size() - same);
    for (size_t i = same; i < before.size(); ++i) rest.emplace(idText(before[i]), &before[i]);
    for (size_t i = same; i < after.size(); ++i) {
        const auto it = rest.find(idText(after[i]));
        if (it == rest.end()) {
            changes.push_back({summaryId(after[i]), Kind::Added});
            continue;
        }
        if (*it->second != after[i]) changes.push_back({summaryId(after[i]), Kind::Updated});
        rest.erase(it);
    }
    for (size_t i = same; i < before.size(); ++i)
        if (rest.count(idText(before[i]))) changes.push_back({summaryId(before[i]), Kind::Removed});
    return changes;
}

// Freeing thousands of summaries takes milliseconds the UI thread does not have to spend.
void freeOffThread(Json list) {
    if (list.empty()) return;
    QThreadPool::globalInstance()->start([doomed = std::move(list)]() mutable { doomed = Json(); });
}

// How two announcements of the same chat within one turn add up; nullopt when they cancel out.
std::optional<ChatMetaManager::ChangeKind> merged(ChatMetaManager::ChangeKind before,
                                                  ChatMetaManager::ChangeKind after) {
    using Kind = ChatMetaManager::ChangeKind;
    if (before == Kind::Added) {
        if (after == Kind::Removed) return std::nullopt;
        return Kind::Added;
    }
    if (after == Kind::Removed) return Kind::Removed;
    return Kind::Updated;  // it was listed before the turn and is listed after it
}

}  // namespace

ChatMetaManager::ChatMetaManager(std::shared_ptr<AppStores> stores) : m_stores(std::move(stores)) {
    // Whoever wrote a chat's record (a page, a session, the event progress, a restore, a cloud
    // download), the list reads that chat back once the store announces it.
    connect(&m_stores->chats(), &ChatStore::chatChanged, this,
            [this](const QString& chatId, StoreChanges) { followStoredChat(chatId); });
    // A removed message may have been the one the summary shows (an added one moves the chat's
    // record too; a reply streaming in is shown once it is finished).
    connect(&m_stores->chats(), &ChatStore::messageChanged, this,
            [this](const QString& chatId, const QString&, StoreChanges kinds) {
                if (kinds & StoreChange::Removed) followStoredChat(chatId);
            });
}

void ChatMetaManager::followStoredChat(const QString& chatId) {
    // Every notice is read back, the list's own writes' too: a notice may come before the write's
    // own read-back (a record stored with its messages is announced while the messages are still
    // being written) and may cover another writer's change of the same turn, so skipping one
    // would miss that change. Reading an applied write again finds the same summary and
    // announces nothing.
    // Before the first load the list has nothing to follow: that load reads every chat.
    if (!m_loaded || weak_from_this().expired()) return;
    fireAndForget(applyStoredChat(chatId));
}
ChatMetaManager::~ChatMetaManager() = default;

std::shared_ptr<ChatMetaManager> ChatMetaManager::create(std::shared_ptr<AppStores> stores) {
    return std::make_shared<ChatMetaManager>(std::move(stores));
}

void ChatMetaManager::startLoading() {
    if (!m_isInitialized) fireAndForget(ensureInitialized());
}

QCoro::Task<void> ChatMetaManager::ensureInitialized() {
    auto self = shared_from_this();
    if (!m_isInitialized) co_await init();
}

QCoro::Task<void> ChatMetaManager::init() {
    auto self = shared_from_this();
    // Any load that ends leaves the list initialised, so one under way is joined, not repeated.
    co_await loadChatRecords(true);
    m_isInitialized = true;
}

struct ChatMetaManager::LoadWaiter {
    ChatMetaManager* manager;
    [[nodiscard]] bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { manager->m_loadWaiters.push_back(waiter); }
    void await_resume() const noexcept {}
};

QCoro::Task<void> ChatMetaManager::loadChatRecords(bool anyLoad) {
    auto self = shared_from_this();
    if (m_loading) {
        // The load under way may have read the rows before this request was made.
        if (!anyLoad) m_loadAgain = true;
        const quint64 needed = anyLoad ? m_loadsStarted : m_loadsStarted + 1;
        while (m_loadsDone < needed) co_await LoadWaiter{this};
        co_return;
    }
    m_loading = true;
    do {
        m_loadAgain = false;
        ++m_loadsStarted;
        try {
            Json loaded = co_await m_stores->chats().getChatConfigs();
            m_loadError.clear();
            replaceList(loaded.is_array() ? std::move(loaded) : Json::array());
        } catch (const std::exception& e) {
            m_loadError = errorText(e);
            logLine(QStringLiteral("ChatMetaManager - 加载聊天记录失败: ") + m_loadError);
        }
        ++m_loadsDone;
        resumeLoadWaiters();
    } while (m_loadAgain);
    m_loading = false;
}

void ChatMetaManager::resumeLoadWaiters() {
    // A resumed waiter may ask for another load at once; it then waits in the fresh list.
    std::vector<std::coroutine_handle<>> waiters;
    waiters.swap(m_loadWaiters);
    for (std::coroutine_handle<> waiter : waiters) waiter.resume();
}

void ChatMetaManager::replaceList(Json loaded) {
    if (!m_loaded) {
        m_loaded = true;
        std::swap(m_chatRecords, loaded);
        freeOffThread(std::move(loaded));
        m_indexValid = false;
        ++m_revision;
        announce(QString(), ChangeKind::Reloaded);
        return;
    }
    // Only what differs is announced, so a reload that finds the list as it was costs the
    // subscribers nothing.
    const std::vector<Change> changes = differences(m_chatRecords, loaded);
    if (changes.empty()) {
        freeOffThread(std::move(loaded));
        return;
    }
    std::swap(m_chatRecords, loaded);
    freeOffThread(std::move(loaded));
    m_indexValid = false;
    ++m_revision;
    for (const Change& c : changes) announce(c.chatId, c.kind);
}

QCoro::Task<Json> ChatMetaManager::refreshChatRecords() {
    auto self = shared_from_this();
    co_await reloadChatRecords();
    // A copy: co_return of a member would move the cache out of this object.
    Json copy = m_chatRecords;
    co_return copy;
}

QCoro::Task<void> ChatMetaManager::reloadChatRecords() {
    auto self = shared_from_this();
    // A first initialisation has just read the list; reading it once more would find the same.
    if (!m_isInitialized) {
        co_await init();
        co_return;
    }
    co_await loadChatRecords();
}

QCoro::Task<void> ChatMetaManager::loadedChatRecords() {
    auto self = shared_from_this();
    if (m_isInitialized && m_loadError.isEmpty()) co_return;
    co_await reloadChatRecords();
}

QCoro::Task<Json> ChatMetaManager::getSortedChatRecords() {
    auto self = shared_from_this();
    Json records = co_await refreshChatRecords();
    co_return sortChatRecords(std::move(records));
}

QCoro::Task<void> ChatMetaManager::addChatRecord(Json record) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    const QString id = jsonText(record, "id");
    auto save = m_stores->chats().saveChatRecord(std::move(record));
    co_await std::move(save);
    co_await applyStoredChat(id);
    logLine(QStringLiteral("ChatMetaManager - 添加并保存了聊天记录，ID: ") + id);
}

QCoro::Task<std::optional<Json>> ChatMetaManager::updateChatRecord(QString chatId, Json changes,
                                                                  QStringList removedKeys) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    auto update = m_stores->chats().updateChatRecordKeys(chatId, std::move(changes), std::move(removedKeys));
    std::optional<Json> stored = co_await std::move(update);
    logLine(QStringLiteral("ChatMetaManager - 更新了聊天记录，ID: ") + chatId);
    co_await applyStoredChat(chatId);
    co_return stored;
}

QCoro::Task<std::optional<Json>> ChatMetaManager::updateChatRecordFrom(Json base, Json edited) {
    const QString chatId = jsonText(edited, "id");
    ChatStore::RecordChanges diff = ChatStore::changesBetween(base, edited);
    co_return co_await updateChatRecord(chatId, std::move(diff.changes), std::move(diff.removedKeys));
}

QCoro::Task<bool> ChatMetaManager::deleteChatRecord(QString chatId) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    const bool deleted = co_await m_stores->chats().deleteChatRecord(chatId);
    if (deleted) {
        logLine(QStringLiteral("ChatMetaManager - 删除了聊天记录，ID: ") + chatId);
        removeSummary(chatId);
    }
    co_return deleted;
}

QCoro::Task<void> ChatMetaManager::applyStoredChat(QString chatId) {
    auto self = shared_from_this();
    try {
        ChatStore& store = m_stores->chats();
        auto read = store.getChatRecord(chatId, false);
        const Json stored = co_await std::move(read);
        // The summary shows the newest message as stored (a write may have added or removed it).
        auto newest = store.getChatMessagesPaginated(chatId, 1);
        const Json page = co_await std::move(newest);
        const std::optional<Json> last =
            page.is_array() && !page.empty() ? summaryMemberOr(page.back(), "content", nullptr) : Json();
        // The record store lists no chat without a row or with an unreadable time, and neither
        // does the cache. A record that carries no time at all (an imported old file) is listed
        // by its row's time, which the list reads.
        if (updatedAtOrder(stored) == kUnreadableTime) {
            // A chat without a row reads as its id alone; a row's data may hold no more than a
            // title (a record written by an older version, as restored from its archive).
            const bool hasRow = stored.is_object() && !(stored.size() == 1 && stored.contains("id"));
            if (hasRow && !stored.contains("updated_at")) {
                co_await loadChatRecords();
                co_return;
            }
            removeSummary(chatId);
            co_return;
        }
        putSummary(chatId, summaryOf(chatId, stored, chatSummary(chatId), last));
        co_return;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatMetaManager - 读取已保存的聊天记录失败: ") + errorText(e));
    }
    // The write went through, so the whole list is read instead.
    co_await loadChatRecords();
}

void ChatMetaManager::putSummary(const QString& chatId, Json summary) {
    const std::optional<size_t> at = indexOf(chatId);
    if (at) {
        if (m_chatRecords[*at] == summary) return;
        m_chatRecords.erase(m_chatRecords.begin() + std::ptrdiff_t(*at));
    }
    // The record store's order: the later time first, equal times by their text, equal texts by
    // the id, all descending.
    const qint64 order = updatedAtOrder(summary);
    const std::string& text = updatedText(summary);
    const std::string id = idText(summary);
    size_t pos = 0;
    for (; pos < m_chatRecords.size(); ++pos) {
        const Json& other = m_chatRecords[pos];
        const qint64 otherOrder = updatedAtOrder(other);
        if (otherOrder != order) {
            if (otherOrder < order) break;
            continue;
        }
        const std::string& otherText = updatedText(other);
        if (otherText < text || (otherText == text && idText(other) < id)) break;
    }
    m_chatRecords.insert(m_chatRecords.begin() + std::ptrdiff_t(pos), std::move(summary));
    m_indexValid = false;
    ++m_revision;
    announce(chatId, at ? ChangeKind::Updated : ChangeKind::Added);
}

void ChatMetaManager::removeSummary(const QString& chatId) {
    const std::optional<size_t> at = indexOf(chatId);
    if (!at) return;
    m_chatRecords.erase(m_chatRecords.begin() + std::ptrdiff_t(*at));
    m_indexValid = false;
    ++m_revision;
    announce(chatId, ChangeKind::Removed);
}

std::optional<size_t> ChatMetaManager::indexOf(const QString& chatId) const {
    if (!m_indexValid) {
        m_index.clear();
        m_index.reserve(m_chatRecords.size());
        for (size_t i = 0; i < m_chatRecords.size(); ++i) m_index.emplace(idText(m_chatRecords[i]), i);
        m_indexValid = true;
    }
    const auto it = m_index.find(toStd(chatId));
    if (it == m_index.end()) return std::nullopt;
    return it->second;
}

const Json* ChatMetaManager::chatSummary(const QString& chatId) const {
    const std::optional<size_t> at = indexOf(chatId);
    return at ? &m_chatRecords[*at] : nullptr;
}

void ChatMetaManager::announce(const QString& chatId, ChangeKind kind) {
    if (kind == ChangeKind::Reloaded) {
        // Everyone reads the whole list again, which covers every other change of this turn.
        m_pending.clear();
        m_pendingAt.clear();
        m_reloadPending = true;
    } else if (!m_reloadPending) {
        const auto it = m_pendingAt.constFind(chatId);
        if (it == m_pendingAt.cend()) {
            m_pendingAt.insert(chatId, m_pending.size());
            m_pending.push_back(Change{chatId, kind});
        } else if (std::optional<Change>& entry = m_pending[*it]; !entry) {
            entry = Change{chatId, kind};
        } else if (const auto kindNow = merged(entry->kind, kind)) {
            entry->kind = *kindNow;
        } else {
            entry.reset();
        }
    }
    if (m_flushScheduled) return;
    m_flushScheduled = true;
    QMetaObject::invokeMethod(this, &ChatMetaManager::flushAnnouncements, Qt::QueuedConnection);
}

void ChatMetaManager::flushAnnouncements() {
    m_flushScheduled = false;
    QList<Change> changes;
    if (m_reloadPending) changes.push_back(Change{QString(), ChangeKind::Reloaded});
    m_reloadPending = false;
    for (auto& entry : m_pending)
        if (entry) changes.push_back(std::move(*entry));
    m_pending.clear();
    m_pendingAt.clear();
    if (!changes.isEmpty()) Q_EMIT chatsChanged(changes);
}

QCoro::Task<Json> ChatMetaManager::getChatRecord(QString chatId) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    co_return co_await m_stores->chats().getChatRecord(chatId);
}

QCoro::Task<Json> ChatMetaManager::getLatestChatRecord(QString chatId, bool withMessages) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    co_return co_await m_stores->chats().getLatestChatRecordById(chatId, withMessages);
}

bool ChatMetaManager::isPinned(const Json& summary) {
    if (!summary.is_object()) return false;
    auto it = summary.find("is_pinned");
    return it != summary.end() && it->is_boolean() && it->get<bool>();
}

qint64 ChatMetaManager::updatedAtOrder(const Json& summary) {
    const Json* value = jsonMember(summary, "updated_at");
    if (!value || !value->is_string()) return kUnreadableTime;
    const std::string& text = value->get_ref<const std::string&>();
    if (const auto order = storedFormOrder(text)) return *order;
    // Other producers write zones, a space or no seconds: parsed, then taken in local time so
    // they order with the stored form.
    const QDateTime parsed = RecordClock::parseIso(toQ(text));
    if (!parsed.isValid()) return kUnreadableTime;
    const QDateTime local = parsed.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return wallClockOrder(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

Json ChatMetaManager::sortChatRecords(Json records) {
    if (!records.is_array()) return Json::array();
    // Each time is read once, not once per comparison.
    struct Key {
        bool pinned;
        qint64 updated;
        size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const Json& r = records[i];
        keys.push_back({isPinned(r), updatedAtOrder(r), i});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.pinned != b.pinned) return a.pinned;
        return a.updated > b.updated;
    });
    Json out = Json::array();
    for (const Key& k : keys) out.push_back(std::move(records[k.index]));
    return out;
}

Json ChatMetaManager::filterByTitle(const Json& records, const QString& query) {
    if (!records.is_array()) return Json::array();
    if (query.isEmpty()) return records;
    const QString needle = query.trimmed().toLower();
    Json out = Json::array();
    for (const Json& r : records) {
        if (!r.is_object()) continue;
        auto it = r.find("title");
        if (it == r.end() || it->is_null()) continue;
        if (jsonText(r, "title").toLower().contains(needle)) out.push_back(r);
    }
    return out;
}

}  // namespace vorel
