#include "worldinfo/event_data_store.h"

#include "storage/storage_service.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"

#include <QCoreApplication>
#include <QHash>
#include <coroutine>
#include <deque>
#include <memory>

namespace vorel {

namespace {

// A first-come, first-served turn per chat for coroutines on the UI thread.
struct ChatTurn {
    bool busy = false;
    std::deque<std::coroutine_handle<>> waiting;
};

QHash<QString, std::shared_ptr<ChatTurn>>& turns() {
    static QHash<QString, std::shared_ptr<ChatTurn>> map;
    return map;
}

struct TakeTurn {
    std::shared_ptr<ChatTurn> turn;
    bool await_ready() {
        if (turn->busy) return false;
        turn->busy = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> h) { turn->waiting.push_back(h); }
    void await_resume() {}
};

// Hands the turn to the next waiting store (which then holds it) or frees it.
class TurnHolder {
public:
    TurnHolder(QString chatId, std::shared_ptr<ChatTurn> turn) : m_chatId(std::move(chatId)), m_turn(std::move(turn)) {}
    TurnHolder(const TurnHolder&) = delete;
    TurnHolder& operator=(const TurnHolder&) = delete;
    ~TurnHolder() {
        if (m_turn->waiting.empty()) {
            m_turn->busy = false;
            turns().remove(m_chatId);
            return;
        }
        const auto next = m_turn->waiting.front();
        m_turn->waiting.pop_front();
        // Resumed from the event loop, not from inside the finishing store.
        QMetaObject::invokeMethod(
            qApp, [next] { next.resume(); }, Qt::QueuedConnection);
    }

private:
    QString m_chatId;
    std::shared_ptr<ChatTurn> m_turn;
};

// A stored record without a row of its own reads back as {id, messages}.
bool hasStoredRow(const Json& record) {
    if (!record.is_object()) return false;
    for (auto it = record.begin(); it != record.end(); ++it)
        if (it.key() != "id" && it.key() != "messages") return true;
    return false;
}

}  // namespace

QCoro::Task<Json> EventDataStore::update(ChatStore& chats, QString chatId, std::function<void(Json& eventData)> change,
                                         Json fallback) {
    auto& slot = turns()[chatId];
    if (!slot) slot = std::make_shared<ChatTurn>();
    std::shared_ptr<ChatTurn> turn = slot;
    TakeTurn take{turn};  // made before the await: GCC 12 destroys a temporary awaited in place twice
    co_await take;
    TurnHolder holder(chatId, turn);

    auto reading = chats.getChatRecord(chatId);
    Json record = co_await std::move(reading);
    if (!hasStoredRow(record) && fallback.is_object() && !fallback.empty()) {
        Json messages = record.contains("messages") ? record["messages"] : Json::array();
        record = fallback;
        record["id"] = toStd(chatId);
        record["messages"] = std::move(messages);
    }
    if (!record.contains("eventData") || !record["eventData"].is_object()) record["eventData"] = Json::object();
    change(record["eventData"]);
    auto saving = chats.saveChatMetaData(record);
    co_await std::move(saving);
    co_return record;
}

QCoro::Task<Json> EventDataStore::replace(ChatStore& chats, QString chatId, Json eventData, Json fallback) {
    auto work = update(
        chats, std::move(chatId), [data = std::move(eventData)](Json& stored) { stored = data; }, std::move(fallback));
    co_return co_await std::move(work);
}

QCoro::Task<Json> EventDataStore::update(StorageService& storage, QString chatId,
                                         std::function<void(Json& eventData)> change, Json fallback) {
    // A copy of the handle keeps its stores alive until the store is done.
    const StorageService held = storage;
    auto work = update(held.stores().chats(), std::move(chatId), std::move(change), std::move(fallback));
    co_return co_await std::move(work);
}

QCoro::Task<Json> EventDataStore::replace(StorageService& storage, QString chatId, Json eventData, Json fallback) {
    const StorageService held = storage;
    auto work = replace(held.stores().chats(), std::move(chatId), std::move(eventData), std::move(fallback));
    co_return co_await std::move(work);
}

}  // namespace vorel
