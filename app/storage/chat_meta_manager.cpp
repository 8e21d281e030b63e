#include "storage/chat_meta_manager.h"

#include "core/async.h"
#include "core/error_text.h"
#include "platform/log.h"
#include "storage/record_clock.h"
#include "storage/storage_service.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace vorel {

namespace {

std::shared_ptr<ChatMetaManager>& slot() {
    static std::shared_ptr<ChatMetaManager> instance;
    return instance;
}

}  // namespace

ChatMetaManager::ChatMetaManager() = default;
ChatMetaManager::~ChatMetaManager() = default;

ChatMetaManager& ChatMetaManager::instance() {
    auto& s = slot();
    if (!s) {
        s = std::make_shared<ChatMetaManager>();
        fireAndForget(s->ensureInitialized());
    }
    return *s;
}

void ChatMetaManager::resetInstance() { slot().reset(); }

bool ChatMetaManager::isInstance(const ChatMetaManager* manager) { return manager && slot().get() == manager; }

QCoro::Task<void> ChatMetaManager::ensureInitialized() {
    auto self = shared_from_this();
    if (!m_isInitialized) co_await init();
}

QCoro::Task<void> ChatMetaManager::init() {
    auto self = shared_from_this();
    co_await loadChatRecords();
    m_isInitialized = true;
}

QCoro::Task<void> ChatMetaManager::loadChatRecords() {
    auto self = shared_from_this();
    try {
        StorageService store;
        Json loaded = co_await store.getChatConfigs();
        m_chatRecords = loaded.is_array() ? std::move(loaded) : Json::array();
        if (onChatRecordsChanged) {
            // A copy of the callback: the receiver may clear or replace it while it runs.
            auto callback = onChatRecordsChanged;
            callback(m_chatRecords);
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatMetaManager - 加载聊天记录失败: ") + errorText(e));
    }
}

QCoro::Task<Json> ChatMetaManager::refreshChatRecords() {
    auto self = shared_from_this();
    co_await ensureInitialized();
    co_await loadChatRecords();
    // A copy: co_return of a member would move the cache out of this object.
    Json copy = m_chatRecords;
    co_return copy;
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
    StorageService store;
    auto save = store.saveChatRecord(std::move(record));
    co_await std::move(save);
    co_await loadChatRecords();
    logLine(QStringLiteral("ChatMetaManager - 添加并保存了聊天记录，ID: ") + id);
}

QCoro::Task<void> ChatMetaManager::updateChatRecord(Json record) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    const QString id = jsonText(record, "id");
    StorageService store;
    auto update = store.updateChatConfig(std::move(record));
    co_await std::move(update);
    logLine(QStringLiteral("ChatMetaManager - 更新了聊天记录，ID: ") + id);
    co_await loadChatRecords();
}

QCoro::Task<bool> ChatMetaManager::deleteChatRecord(QString chatId) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    StorageService store;
    const bool deleted = co_await store.deleteChatRecord(chatId);
    if (deleted) logLine(QStringLiteral("ChatMetaManager - 删除了聊天记录，ID: ") + chatId);
    co_await loadChatRecords();
    co_return deleted;
}

QCoro::Task<Json> ChatMetaManager::getChatRecord(QString chatId) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    StorageService store;
    co_return co_await store.getChatRecord(chatId);
}

QCoro::Task<Json> ChatMetaManager::getLatestChatRecord(QString chatId, bool withMessages) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    StorageService store;
    co_return co_await store.getLatestChatRecordById(chatId, withMessages);
}

bool ChatMetaManager::isPinned(const Json& summary) {
    if (!summary.is_object()) return false;
    auto it = summary.find("is_pinned");
    return it != summary.end() && it->is_boolean() && it->get<bool>();
}

Json ChatMetaManager::sortChatRecords(Json records) {
    if (!records.is_array()) return Json::array();
    // Each time is parsed once, not once per comparison.
    struct Key {
        bool pinned;
        qint64 updated;
        size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const Json& r = records[i];
        const QDateTime t = RecordClock::parseIso(jsonText(r, "updated_at"));
        keys.push_back({isPinned(r), t.isValid() ? t.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), i});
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
