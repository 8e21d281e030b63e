#include "worldinfo/event_data_store.h"

#include "storage/stores/chat_store.h"

namespace vorel {

QCoro::Task<Json> EventDataStore::update(ChatStore& chats, QString chatId, std::function<void(Json& eventData)> change,
                                         Json fallback) {
    auto edit = [change = std::move(change), fallback = std::move(fallback)](Json& record, bool exists) {
        if (!exists && fallback.is_object() && !fallback.empty()) {
            const Json id = record["id"];
            record = fallback;
            record["id"] = id;
        }
        if (!record.contains("eventData") || !record["eventData"].is_object()) record["eventData"] = Json::object();
        change(record["eventData"]);
        return true;
    };
    auto editing = chats.editChatRecord(chatId, std::move(edit));
    std::optional<Json> stored = co_await std::move(editing);
    co_return stored ? std::move(*stored) : Json::object();
}

QCoro::Task<Json> EventDataStore::replace(ChatStore& chats, QString chatId, Json eventData, Json fallback) {
    auto work = update(
        chats, std::move(chatId), [data = std::move(eventData)](Json& stored) { stored = data; }, std::move(fallback));
    co_return co_await std::move(work);
}

}  // namespace vorel
