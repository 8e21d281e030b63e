#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace vorel {

class ChatStore;
class StorageService;

// Stores a chat's event progress ("eventData" of its record) without overwriting anything else:
// each store reads the latest stored record, changes only its "eventData" and saves it. Stores of
// one chat run one after another, so the per-chat event page and the turn never interleave a
// read and a write of the same record.
class VOREL_EXPORT EventDataStore final {
public:
    EventDataStore() = delete;

    // Reads the stored record of `chatId` (the `fallback` record when the chat has no row yet),
    // applies `change` to its "eventData" (created empty when missing or not a map), saves it with
    // the record store and answers the saved record with its messages. A failed read or save
    // throws, and nothing is saved then.
    [[nodiscard]] static QCoro::Task<Json> update(ChatStore& chats, QString chatId,
                                                  std::function<void(Json& eventData)> change,
                                                  Json fallback = Json::object());
    // Replaces the stored "eventData" by `eventData`.
    [[nodiscard]] static QCoro::Task<Json> replace(ChatStore& chats, QString chatId, Json eventData,
                                                   Json fallback = Json::object());
    // The same through the record store's chats.
    [[nodiscard]] static QCoro::Task<Json> update(StorageService& storage, QString chatId,
                                                  std::function<void(Json& eventData)> change,
                                                  Json fallback = Json::object());
    [[nodiscard]] static QCoro::Task<Json> replace(StorageService& storage, QString chatId, Json eventData,
                                                   Json fallback = Json::object());
};

}  // namespace vorel
