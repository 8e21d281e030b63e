#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class ChatMetaManager;
class ChatStore;

// Which chat messages a role's new moments are written from. Messages are read a page at a time
// from the newest, never a whole chat, so a long chat costs no more than a short one. A chat
// belongs to a role when its "role" map has the role's id or name; group chats have no single role
// and are never used.
class VOREL_EXPORT MomentsChatSources final {
public:
    MomentsChatSources(ChatStore& chats, std::shared_ptr<ChatMetaManager> chatList);

    // The feed page's refresh: the newest `maxRecords` messages later than `cutOff` (all when
    // none) of the selected chat when it is the role's, else of the role's most recently updated
    // chat that has any. A message without a readable time is skipped. Oldest first.
    [[nodiscard]] QCoro::Task<Json> forFeed(Json role, std::optional<QDateTime> cutOff, QString selectedChatId,
                                            int maxRecords);
    // The scheduler: the newest `maxRecords` messages of the selected chat when it is the role's,
    // else gathered across the role's chats, most recently updated first, until `maxRecords` are
    // taken. Each chat's messages stand oldest first, a chat reached later before one reached
    // earlier. A selected chat that cannot be read is told to `onSelectedChatFailure` (else
    // logged) and the role's own chats are used. A chat list or messages that cannot be read
    // (a damaged or newer database) throw.
    [[nodiscard]] QCoro::Task<Json> forSchedule(Json role, QString selectedChatId, int maxRecords,
                                                std::function<void(const QString&)> onSelectedChatFailure = {});

    [[nodiscard]] static bool belongsTo(const Json& chat, const Json& role);

private:
    // The chat's newest messages (up to `limit`) later than `cutOff`, oldest first.
    [[nodiscard]] QCoro::Task<Json> newestMessages(QString chatId, int limit, std::optional<QDateTime> cutOff,
                                                   bool needTime);
    [[nodiscard]] ChatStore& chats() const;

    QPointer<ChatStore> m_chats;
    std::shared_ptr<ChatMetaManager> m_chatList;
};

}  // namespace vorel
