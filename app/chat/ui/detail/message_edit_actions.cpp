/*
 * Carries out edits and deletions of single messages as coroutines that may outlast the page that
 * started them. A typical run asks through a replaceable prompt, takes the message's id and the
 * session's manager, waits for the manager's change and then calls `changed`. The object and the
 * waiting coroutines share an alive flag, and members may be used after a wait only if it is still
 * set. The cleanup of empty replies instead collects all it needs before its first wait.
 */
#include "chat/ui/detail/message_edit_actions.h"

#include "chat/continue_marker.h"
#include "chat/session/chat_session.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/textarea_with_full_screen.h"
#include "platform/log.h"
#include "storage/message_manager.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

// The message's id as text; none when it has none.
std::optional<QString> idOf(const Json& message) {
    // An empty id counts as no id, so callers have one case to handle.
    const QString id = jsonText(message, "id");
    if (id.isEmpty()) return std::nullopt;
    return id;
}

}  // namespace

MessageEditActions::MessageEditActions(ChatSession& session, QWidget* view) : m_session(session) {
    // The default prompts hold only a guarded pointer to the view and look up its navigator when
    // they are called. They do not capture this object, so a dialog still open when it goes away
    // does not reach back into it.
    const QPointer<QWidget> over(view);
    editPrompt = [over](QString content) { return askForEdit(AppNavigator::of(over), std::move(content)); };
    deleteConfirm = [over] { return askForDelete(AppNavigator::of(over)); };
}

// The flag lives in shared memory, so a coroutine holding a copy can still read it after this
// object is destroyed.
MessageEditActions::~MessageEditActions() { *m_alive = false; }

// Returns the dialog without showing it. askForEdit() later finds the text field by its type, so
// the dialog should hold just one such field.
QDialog* MessageEditActions::createEditDialog(const QString& content, QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("editMessageDialog"));
    dialog->setWindowTitle(pickText("编辑消息", "Edit message"));
    auto* column = new QVBoxLayout(dialog);
    TextareaWithFullScreen::Options options;
    options.labelText = pickText("消息内容", "Message content");
    options.hintText = pickText("请输入消息内容", "Please enter message content");
    auto* field = new TextareaWithFullScreen(options, dialog);
    field->setObjectName(QStringLiteral("messageContentField"));
    field->setText(content);
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(pickText("取消", "Cancel"), QDialogButtonBox::RejectRole);
    QPushButton* save = buttons->addButton(pickText("保存", "Save"), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    save->setObjectName(QStringLiteral("saveButton"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    dialog->resize(480, dialog->sizeHint().height());
    return dialog;
}

QCoro::Task<std::optional<QString>> MessageEditActions::askForEdit(QPointer<AppNavigator> navigator,
                                                                    QString content) {
    if (!navigator) co_return std::nullopt;
    // The window owns the dialog and may destroy it during the wait; the guarded pointer then
    // turns null and the call ends like a cancel.
    QPointer<QDialog> dialog = createEditDialog(content, navigator->window());
    auto shown = navigator->showDialog(dialog.data());
    const int result = co_await std::move(shown);
    if (!dialog) co_return std::nullopt;
    std::optional<QString> text;
    if (result == QDialog::Accepted) {
        // The text is read before the dialog is scheduled for deletion. No value means cancelled,
        // as opposed to a saved text.
        if (auto* field = dialog->findChild<TextareaWithFullScreen*>()) text = field->text();
    }
    dialog->deleteLater();
    co_return text;
}

QCoro::Task<bool> MessageEditActions::askForDelete(QPointer<AppNavigator> navigator) {
    auto asked = ChoiceDialog::ask(navigator, pickText("确认删除", "Confirm Delete"),
                                   pickText("确定要删除这条消息吗？", "Are you sure you want to delete this message?"),
                                   {{pickText("取消", "Cancel")}, {pickText("确定", "Confirm"), true}});
    const int answer = co_await std::move(asked);
    // Answers are indexes into the choices above: 0 is cancel, 1 is confirm. Any other result also
    // counts as no.
    co_return answer == 1;
}

QCoro::Task<void> MessageEditActions::editMessage(Json message) {
    // The flag is copied before the first wait, because afterwards even reading m_alive could
    // touch a destroyed object.
    const std::shared_ptr<bool> alive = m_alive;
    if (!editPrompt) co_return;
    auto asked = editPrompt(jsonText(message, "content"));
    const std::optional<QString> result = co_await std::move(asked);
    if (!*alive || !result || result->isEmpty()) co_return;

    const QString text = result->trimmed();
    // Storing an empty text would leave a blank bubble that the next close deletes as an unanswered
    // reply: a blank edit is refused and the message keeps its text.
    if (text.isEmpty()) {
        ToastUtils::showWarning(pickText("消息内容不能为空", "Message content cannot be empty"));
        co_return;
    }

    // The manager is fetched only after the prompt has closed, so the edit goes to the one the
    // session has at that moment. The local shared pointer keeps it alive while the update runs.
    const std::optional<QString> id = idOf(message);
    std::shared_ptr<MessageManager> manager = m_session.state().messageManager;
    if (!id || !manager) co_return;
    auto update = manager->updateMessageContentById(*id, text, /*skipAutoSync=*/false, /*updateFts=*/true);
    co_await std::move(update);
    // The flag is tested first because `changed` is itself a member. If the update throws, this
    // line is not reached and the exception goes to the caller.
    if (*alive && changed) changed();
}

QCoro::Task<void> MessageEditActions::deleteMessage(Json message) {
    const std::shared_ptr<bool> alive = m_alive;
    const std::optional<QString> id = idOf(message);
    std::shared_ptr<MessageManager> manager = m_session.state().messageManager;
    if (!id || !manager) co_return;

    auto removed = manager->deleteMessage(*id);
    co_await std::move(removed);
    if (!*alive) co_return;
    if (changed) changed();

    // The reply to a hidden continue request is gone: the request must not stay behind at the end.
    const Json& messages = manager->messages();
    // From here on only locals are used, so the rest still works if `changed` closed the page.
    // With a request, the hidden marker and a reply at the end, deleting the reply leaves the
    // marker last, and it is deleted too. The test looks only at what is last now, not at which
    // message was removed.
    if (messages.empty()) co_return;
    const Json& last = messages.back();
    const std::optional<QString> lastId = idOf(last);
    if (jsonText(last, "content").trimmed() != QLatin1String(kContinueMarker) || !lastId) co_return;
    // Goes straight to the manager, so `changed` does not run a second time. The id is a copy and
    // does not depend on the list, which this deletion alters.
    auto removedRequest = manager->deleteMessage(*lastId);
    co_await std::move(removedRequest);
}

QCoro::Task<void> MessageEditActions::confirmAndDeleteMessage(Json message) {
    const std::shared_ptr<bool> alive = m_alive;
    if (!deleteConfirm) co_return;
    auto asked = deleteConfirm();
    const bool confirmed = co_await std::move(asked);
    // The flag must be checked before deleteMessage(), which is a member call and reads m_alive
    // and the session.
    if (!confirmed || !*alive) co_return;
    auto removed = deleteMessage(std::move(message));
    co_await std::move(removed);
}

QCoro::Task<void> MessageEditActions::cleanupEmptyMessages() {
    // Everything is taken now: the page goes away while the deletions run.
    std::shared_ptr<MessageManager> manager = m_session.state().messageManager;
    // The ids are gathered before any deletion, since deleting changes the list being walked.
    QStringList ids;
    if (manager) {
        for (const Json& m : manager->messages()) {
            // User messages stay even when empty. Of the others, only those whose content is
            // exactly the empty string go: " ", a missing content or one that is not text is kept.
            if (jsonText(m, "role") == QLatin1String("user")) continue;
            auto content = m.find("content");
            if (content == m.end() || !content->is_string() || !content->get<std::string>().empty()) continue;
            if (const auto id = idOf(m)) ids << *id;
        }
    }
    if (!manager) co_return;
    // Deletes one at a time and stops at the first failure, leaving the remaining ids in place.
    // Errors are logged and not passed on, since the closing page need not wait for the result.
    for (const QString& id : ids) {
        try {
            auto removed = manager->deleteMessage(id);
            co_await std::move(removed);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("MessageEditActions.cleanupEmptyMessages - removing an empty reply failed: ") +
                    QString::fromUtf8(e.what()));
            co_return;
        } catch (...) {
            logLine(QStringLiteral("MessageEditActions.cleanupEmptyMessages - removing an empty reply failed"));
            co_return;
        }
    }
}

}  // namespace vorel
