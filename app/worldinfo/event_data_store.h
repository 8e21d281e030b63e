#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace vorel {

class ChatStore;

// Stores a chat's event progress ("eventData" of its record) and nothing else: the chat store
// reads the stored record, this changes only its "eventData" and the store writes it back in one
// step, so a session's settings save or the list's pin written at the same time is kept.
class VOREL_EXPORT EventDataStore final {
public:
    EventDataStore() = delete;

    // Applies `change` to the stored "eventData" of `chatId` (created empty when missing or not a
    // map); a chat without a row is stored from the `fallback` record. `change` runs off the UI
    // thread and touches nothing but the progress. Answers the stored record (without messages).
    // A failed write throws, and nothing is stored then.
    [[nodiscard]] static QCoro::Task<Json> update(ChatStore& chats, QString chatId,
                                                  std::function<void(Json& eventData)> change,
                                                  Json fallback = Json::object());
    // Replaces the stored "eventData" by `eventData`.
    [[nodiscard]] static QCoro::Task<Json> replace(ChatStore& chats, QString chatId, Json eventData,
                                                   Json fallback = Json::object());
};

}  // namespace vorel
