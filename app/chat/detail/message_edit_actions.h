#pragma once

#include "core/json.h"
#include "core/vorel_export.h"

#include <QCoro/QCoroTask>

namespace vorel {

class ChatPageHost;
struct ChatPageState;

// Editing and deleting single messages from their bubbles, and removing empty leftovers when the
// chat closes.
class VOREL_EXPORT MessageEditActions final {
public:
    MessageEditActions(ChatPageState& state, ChatPageHost& host);

    [[nodiscard]] QCoro::Task<void> editMessage(Json message);
    [[nodiscard]] QCoro::Task<void> deleteMessage(Json message);
    [[nodiscard]] QCoro::Task<void> cleanupEmptyMessages();

private:
    ChatPageState& m_state;
    ChatPageHost& m_host;
};

}  // namespace vorel
