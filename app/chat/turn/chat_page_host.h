#pragma once

#include "core/json.h"

#include <QString>

namespace vorel {

// What the turn engine asks of the chat screen. The page implements it; headless tests use the
// defaults (nothing shown, always mounted) and override what they observe. Every member has a
// harmless default so that adding one never breaks another host.
class ChatPageHost {
public:
    virtual ~ChatPageHost() = default;

    // Whether the page is still part of the screen; toasts and state updates are skipped after.
    [[nodiscard]] virtual bool isMounted() const { return true; }
    // A state field the screen draws changed (request flags, suggestions, record, …).
    virtual void stateChanged() {}

    // The message input.
    [[nodiscard]] virtual QString inputText() const { return {}; }
    // Replaces the input's text, caret at its end.
    virtual void setInputText(const QString& text) { (void)text; }
    virtual void focusInput() {}
    virtual void unfocusInput() {}

    virtual void scrollToBottom() {}
    virtual void scrollToBottomWhenNearBy() {}
    virtual void checkEmptyConversationAndGreetings() {}
    virtual void switchToTalkingVideo() {}
    virtual void switchToStandingVideo() {}
    // {"role": role map, "mask": mask map} with local avatar/background paths as file URLs.
    [[nodiscard]] virtual Json buildChatEnvironment() const { return Json::object(); }
    virtual void selectSuggestedReply(const QString& text, bool requestFocus = true) {
        (void)requestFocus;
        setInputText(text);
    }
    // The chat's management page (the topics button opens it).
    virtual void openChatManagement() {}
};

}  // namespace vorel
