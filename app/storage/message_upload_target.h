#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace vorel {

// Where the automatic upload of a chat's new messages goes: the cloud sync client, which lives in
// a higher area and is handed to the message managers at start-up.
class MessageUploadTarget {
public:
    virtual ~MessageUploadTarget() = default;
    // Whether the chat can be uploaded now: the client is signed in and the server knows the chat.
    virtual QCoro::Task<bool> acceptsChat(QString chatId) = 0;
    // Sends the messages (in their sync form); answers how many the server took.
    virtual QCoro::Task<int> upload(QString chatId, QList<Json> messages) = 0;
};

}  // namespace vorel
