#pragma once

#include "chat/session/chat_session_host.h"

#include <QCoro/QCoroTask>
#include <optional>

class QDialog;
class QWidget;

namespace vorel {

// The dialogs through which the chat page answers its session's questions: a choice between
// buttons, and a text with an optional box to tick and an extra action. Shown over the window of
// the page that asks (`context`) and awaited without a nested event loop.
class SessionDialogs final {
public:
    SessionDialogs() = delete;

    // A notice as the application's toast of its kind.
    static void notify(ChatSessionHost::Notice kind, const QString& text, const QString& actionLabel);
    // The index of the pressed button; -1 when dismissed.
    [[nodiscard]] static QCoro::Task<int> choose(QWidget* context, ChatSessionHost::Question question);
    [[nodiscard]] static QCoro::Task<std::optional<ChatSessionHost::TextAnswer>> askText(
        QWidget* context, ChatSessionHost::TextQuestion question);

    // The text dialog itself (not shown); the extra action closes it with kExtraAction.
    [[nodiscard]] static QDialog* createTextDialog(const ChatSessionHost::TextQuestion& question, QWidget* parent);
    static constexpr int kExtraAction = 2;
};

}  // namespace vorel
