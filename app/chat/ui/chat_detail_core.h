#pragma once

#include "chat/turn/chat_page_host.h"
#include "chat/turn/chat_page_state.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/ui/detail/greeting_controller.h"
#include "chat/ui/detail/message_edit_actions.h"

#include <QPointer>

namespace vorel {

// A switch of the chat record: the boolean, or the text "true"; `fallback` when absent.
inline bool recordFlag(const Json& record, const char* key, bool fallback) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) return it->get<std::string>() == "true";
    return fallback;
}

inline double recordReal(const Json& record, const char* key, double fallback) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_number()) return fallback;
    return it->get<double>();
}

class ChatDetailPage;

// The screen as the turn engine and the page parts see it: every call goes to the page while it
// is open; afterwards the screen reads as gone and the calls do nothing.
class ChatDetailHostProxy final : public ChatPageHost {
public:
    QPointer<ChatDetailPage> page;

    [[nodiscard]] bool isMounted() const override;
    void stateChanged() override;
    [[nodiscard]] QString inputText() const override;
    void setInputText(const QString& text) override;
    void focusInput() override;
    void unfocusInput() override;
    void scrollToBottom() override;
    void scrollToBottomWhenNearBy() override;
    void checkEmptyConversationAndGreetings() override;
    void switchToTalkingVideo() override;
    void switchToStandingVideo() override;
    [[nodiscard]] Json buildChatEnvironment() const override;
    void selectSuggestedReply(const QString& text, bool requestFocus) override;
    void openChatManagement() override;
};

// What one chat page shares with the work it starts: the state, the turn engine and the page parts,
// all over the proxy host. Held by shared pointer so that a turn or the closing clean-up that is
// still running when the page goes keeps its objects until it ends.
struct ChatDetailCore {
    ChatDetailHostProxy host;
    ChatPageState state;
    ChatTurnEngine engine{state, host};
    GreetingController greetings{state, host};
    MessageEditActions edits{state, host};
};

}  // namespace vorel
