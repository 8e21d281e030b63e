#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QWidget;

namespace vorel {

class AppNavigator;
class ChatSession;

// Editing and deleting single messages from their bubbles, and removing empty leftovers when the
// chat closes. Every change goes through the chat's message manager, which stores it, keeps the
// full-text index in step, applies it to the window (the bubble follows its notice) and starts the
// automatic upload.
class VOREL_EXPORT MessageEditActions final {
public:
    // Asks for the new text of a message: the text saved, or none when cancelled.
    using EditPrompt = std::function<QCoro::Task<std::optional<QString>>(QString content)>;
    // Asks whether to delete one message.
    using DeleteConfirm = std::function<QCoro::Task<bool>()>;

    // `view`: the page whose navigator shows the dialogs (none: nothing is asked, nothing changes).
    explicit MessageEditActions(ChatSession& session, QWidget* view = nullptr);
    ~MessageEditActions();
    MessageEditActions(const MessageEditActions&) = delete;
    MessageEditActions& operator=(const MessageEditActions&) = delete;

    // Lets the user change the message's text; a text that is blank once trimmed is refused with a
    // warning, any other is stored trimmed. A message without an id was never stored and is left
    // alone. Store failures propagate (the bubble keeps its text).
    [[nodiscard]] QCoro::Task<void> editMessage(Json message);
    // Removes the message from the store (the bubble goes with the store's notice); a hidden
    // continue request left at the end of the chat goes with it. The bubble asks before it calls
    // this.
    [[nodiscard]] QCoro::Task<void> deleteMessage(Json message);
    // Asks with the plain confirmation dialog, then deletes (for callers that have not asked).
    [[nodiscard]] QCoro::Task<void> confirmAndDeleteMessage(Json message);
    // Deletes the reply placeholders that never received text. Needs nothing of this object after
    // it starts, so the closing page need not wait for it.
    [[nodiscard]] QCoro::Task<void> cleanupEmptyMessages();

    // The dialogs; they default to the application's own and tests script them.
    EditPrompt editPrompt;
    DeleteConfirm deleteConfirm;
    // Called when what the page shows may have changed.
    std::function<void()> changed;

    // The edit dialog over `content`: "Save" accepts it, "Cancel" rejects it; the entered text is
    // in its `TextareaWithFullScreen`.
    [[nodiscard]] static QDialog* createEditDialog(const QString& content, QWidget* parent);
    [[nodiscard]] static QCoro::Task<std::optional<QString>> askForEdit(QPointer<AppNavigator> navigator,
                                                                        QString content);
    [[nodiscard]] static QCoro::Task<bool> askForDelete(QPointer<AppNavigator> navigator);

private:
    ChatSession& m_session;
    // Cleared when the page's parts go away; a wait that resumes after that touches nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vorel
