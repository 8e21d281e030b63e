/*
 * Collects the recent messages of one role's chats, either for a feed refresh or for a scheduled
 * run. Both entry points try the selected chat first and go on to the chat list when it belongs to
 * another role, has nothing usable or cannot be read. They differ in the fallback: forFeed stops
 * at the first chat that yields messages, while forSchedule fills its quota from several. Both
 * rely on newestMessages for the paging and on belongsTo for the choice of chats.
 */
#include "moments/moments_chat_sources.h"

#include "core/error_text.h"
#include "moments/moments_generation_service.h"
#include "platform/log.h"
#include "storage/chat_meta_manager.h"
#include "storage/record_clock.h"
#include "storage/storage_error.h"
#include "storage/stores/chat_store.h"

namespace vorel {

namespace {

// newestMessages collects from newest to oldest, while its callers are promised the opposite
// order.
Json reversed(const Json& list) {
    Json out = Json::array();
    for (auto it = list.rbegin(); it != list.rend(); ++it) out.push_back(*it);
    return out;
}

}  // namespace

MomentsChatSources::MomentsChatSources(ChatStore& chats, std::shared_ptr<ChatMetaManager> chatList)
    : m_chats(&chats), m_chatList(std::move(chatList)) {}

// The store is held by a QPointer, which turns null when the store is destroyed. The coroutines
// come through here for each read, so a store that went away while they were suspended gives an
// exception, not a dangling reference.
ChatStore& MomentsChatSources::chats() const {
    if (!m_chats) throw StorageError(QStringLiteral("the chat store is closed"));
    return *m_chats;
}

bool MomentsChatSources::belongsTo(const Json& chat, const Json& role) {
    if (jsonMember(chat, "is_group_chat") && chat["is_group_chat"] == true) return false;
    const Json* chatRole = jsonMember(chat, "role");
    if (!chatRole || !chatRole->is_object()) return false;
    const QString key = MomentsGenerationService::roleKey(role);
    const QString name = jsonText(role, "name");
    // The name is compared only when the role has one; otherwise two nameless roles would count as
    // the same.
    return jsonText(*chatRole, "id") == key || (!name.isEmpty() && jsonText(*chatRole, "name") == name);
}

// Walks back page by page until `limit` messages are kept, the cut-off is reached or the chat
// ends. With limit 3 and a first page of ids 3, 4, 5 where 5 has no timestamp, it keeps 4 and 3
// and asks for messages before id 3. If that page holds 1 and 2, it takes 2 and returns 2, 3, 4.
// `cutOff` is looked at only when `needTime` is set.
QCoro::Task<Json> MomentsChatSources::newestMessages(QString chatId, int limit, std::optional<QDateTime> cutOff,
                                                     bool needTime) {
    Json kept = Json::array();  // newest first
    if (limit <= 0 || chatId.isEmpty()) co_return kept;
    std::optional<qint64> before;
    for (;;) {
        const Json page = co_await chats().getChatMessagesPaginated(chatId, limit, before);
        if (!page.is_array() || page.empty()) break;
        for (auto it = page.rbegin(); it != page.rend(); ++it) {
            if (needTime) {
                const QString stamp = jsonText(*it, "timestamp");
                if (stamp.isEmpty()) continue;
                // A time that cannot be read leaves that message out, not the chat.
                const QDateTime at = RecordClock::parseIso(stamp);
                if (!at.isValid()) continue;
                // Ends the whole walk, not just this message: going backwards, the rest is taken
                // to be older still. A message exactly at the cut-off is left out.
                if (cutOff && at <= *cutOff) co_return reversed(kept);
            }
            kept.push_back(*it);
            if (int(kept.size()) >= limit) co_return reversed(kept);
        }
        // A page shorter than asked for means the start of the chat was reached.
        if (int(page.size()) < limit) break;
        bool ok = false;
        // A page runs oldest first, so its front is where the next, older page must end. Without a
        // numeric id there is no such mark, and what was kept so far is returned.
        const qint64 oldest = jsonText(page.front(), "id").toLongLong(&ok);
        if (!ok) break;
        before = oldest;
    }
    co_return reversed(kept);
}

QCoro::Task<Json> MomentsChatSources::forFeed(Json role, std::optional<QDateTime> cutOff, QString selectedChatId,
                                              int maxRecords) {
    if (!selectedChatId.isEmpty()) {
        try {
            const Json chat = co_await chats().getChatRecord(selectedChatId, false);
            if (belongsTo(chat, role)) {
                Json picked = co_await newestMessages(selectedChatId, maxRecords, cutOff, true);
                if (!picked.empty()) co_return picked;
            }
        } catch (const std::exception& e) {
            logLine(QStringLiteral("MomentsChatSources - 读取指定对话失败: ") + errorText(e));
        }
    }
    Json list = Json::array();
    if (m_chatList) list = co_await m_chatList->refreshChatRecords();
    for (const Json& chat : list) {
        if (!belongsTo(chat, role)) continue;
        const QString chatId = jsonText(chat, "id");
        // Outside the try above: a read failure here reaches the caller, unlike one in the
        // selected chat.
        Json picked = co_await newestMessages(chatId, maxRecords, cutOff, true);
        if (!picked.empty()) co_return picked;
    }
    co_return Json::array();
}

QCoro::Task<Json> MomentsChatSources::forSchedule(Json role, QString selectedChatId, int maxRecords,
                                                  std::function<void(const QString&)> onSelectedChatFailure) {
    if (!selectedChatId.isEmpty()) {
        try {
            // The setting is one for all roles: another role's chat is no source for this one.
            const Json chat = co_await chats().getChatRecord(selectedChatId, false);
            if (belongsTo(chat, role)) {
                Json picked = co_await newestMessages(selectedChatId, maxRecords, std::nullopt, false);
                // A selected chat with any message is used alone, even when it has fewer than
                // `maxRecords`.
                if (!picked.empty()) co_return picked;
            }
        } catch (const std::exception& e) {
            if (onSelectedChatFailure)
                onSelectedChatFailure(errorText(e));
            else
                logLine(QStringLiteral("MomentsChatSources - 读取指定对话失败: ") + errorText(e));
        }
    }
    std::vector<Json> blocks;
    int taken = 0;
    Json list = Json::array();
    if (m_chatList) {
        list = co_await m_chatList->refreshChatRecords();
        // A list that could not be read is no empty list: the check fails with the reason and the
        // slot stays due, instead of counting as a day without messages.
        if (!m_chatList->loadError().isEmpty()) throw StorageError(m_chatList->loadError());
    }
    for (const Json& chat : list) {
        if (taken >= maxRecords) break;
        if (!belongsTo(chat, role)) continue;
        const QString chatId = jsonText(chat, "id");
        // Asks only for what is still missing. With `maxRecords` 10, a first chat giving 4 leaves
        // 6 for the second.
        Json block = co_await newestMessages(chatId, maxRecords - taken, std::nullopt, false);
        taken += int(block.size());
        if (!block.empty()) blocks.push_back(std::move(block));
    }
    Json out = Json::array();
    // Blocks were gathered from the first listed chat on, so walking them backwards puts the first
    // chat's messages last, next to the end of the history.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        for (const Json& message : *it) out.push_back(message);
    co_return out;
}

}  // namespace vorel
