/*
 * Builds the modal questions a chat turn can raise and translates each outcome into the value the
 * turn engine expects. install plugs the static functions into the engine's callbacks, and the
 * engine then calls them as coroutines. The two dialogs with input fields are assembled here and
 * run through DialogRunner, while the plain button questions go through ChoiceDialog and are
 * decided by button index. Dismissing a dialog gives the same answer as its cancel or skip button.
 * No state is shared between calls.
 */
#include "chat/ui/turn_dialogs.h"

#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/rewrite_controller.h"
#include "chat/turn/topic_controller.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/textarea_with_full_screen.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace vorel {

namespace {
// The advice dialog's result code of its revert button.
constexpr int kRevertCode = 2;
}  // namespace

// The callbacks are plain static functions that capture nothing, so they put no lifetime demands
// on the page that installs them. Each signature must stay in step with the engine member it is
// assigned to.
void TurnDialogs::install(ChatTurnEngine& engine) {
    engine.rewrite().adviceDialog = &TurnDialogs::adviceDialog;
    engine.topics().topicDialog = &TurnDialogs::topicDialog;
    engine.topics().summaryDialog = &TurnDialogs::summaryDialog;
    engine.undo().confirmUndoDialog = &TurnDialogs::confirmUndo;
    engine.undo().restorePromptDialog = &TurnDialogs::restorePrompt;
}

// `memoryReference` only sets the initial tick; the answer carries whatever the box shows on
// confirming. `offerRevert` decides whether the undo button exists, and so whether an {"undo":
// true} answer is possible at all.
QCoro::Task<std::optional<Json>> TurnDialogs::adviceDialog(bool memoryReference, bool offerRevert) {
    QWidget* parent = nullptr;
    // No widget is passed in, so the parent comes from the application-wide navigator. Without one
    // the dialog is a top-level window with no parent.
    if (auto* nav = AppNavigator::navigatorKey().data()) parent = nav->window();
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setWindowTitle(pickText("确认重新生成", "Confirm regenerate"));
    auto* column = new QVBoxLayout(dialog);
    auto* question =
        new QLabel(pickText("确定要重新生成AI回复吗？", "Are you sure you want to regenerate the AI response?"));
    question->setWordWrap(true);
    column->addWidget(question);
    auto* label = new QLabel(pickText("重写意见（可选）：", "Rewrite suggestion (optional):"));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    column->addWidget(label);
    TextareaWithFullScreen::Options options;
    options.hintText = pickText("请输入重写意见，例如：更简洁、更详细、换个角度……",
                                "Please enter rewrite suggestion, such as: more concise, more detailed, different "
                                "perspective...");
    options.maxLines = 3;
    auto* field = new TextareaWithFullScreen(options);
    column->addWidget(field);
    auto* box = new QCheckBox(pickText("使用记忆作为参考", "Use memory as reference"));
    box->setChecked(memoryReference);
    column->addWidget(box);

    auto* buttons = new QDialogButtonBox;
    if (offerRevert) {
        auto* revert = new QToolButton;
        revert->setIcon(revert->style()->standardIcon(QStyle::SP_BrowserReload));
        revert->setToolTip(pickText("撤销上次替换", "Undo last replacement"));
        // The button box does not turn a ResetRole click into accepted or rejected, so the button
        // ends the dialog with its own code. That code must stay different from 0 and 1, QDialog's
        // Rejected and Accepted.
        QObject::connect(revert, &QToolButton::clicked, dialog.data(), [d = dialog.data()] { d->done(kRevertCode); });
        buttons->addButton(revert, QDialogButtonBox::ResetRole);
    }
    buttons->addButton(pickText("取消", "Cancel"), QDialogButtonBox::RejectRole);
    buttons->addButton(pickText("确认", "Confirm"), QDialogButtonBox::AcceptRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.data(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.data(), &QDialog::reject);
    column->addWidget(buttons);

    auto shown = DialogRunner::run(dialog.data());
    const int code = co_await std::move(shown);
    // `field` and `box` are raw pointers to children of the dialog. If the parent window was
    // destroyed during the wait they are gone too, so this check has to come before any use of
    // them.
    if (!dialog) co_return std::nullopt;
    std::optional<Json> answer;
    // Reverting ignores the text and the box. Confirming with an empty field is valid and gives an
    // empty "rewriteSuggestion", for example "  shorter " becomes "shorter" and "   " becomes "".
    // Rejecting matches neither branch and leaves the answer empty.
    if (code == kRevertCode) {
        answer = Json{{"undo", true}};
    } else if (code == QDialog::Accepted) {
        answer = Json{{"confirmed", true},
                      {"rewriteSuggestion", toStd(field->text().trimmed())},
                      {"memoryAsReference", box->isChecked()}};
    }
    // Deletion is left to the event loop, since the coroutine may have been resumed from one of
    // the dialog's own signals.
    dialog->deleteLater();
    co_return answer;
}

// `descriptionText` adds an introductory paragraph when set. `subtitle` replaces the standard note
// under the box, so it has an effect only with `persistentMemoryOn`.
QCoro::Task<std::optional<Json>> TurnDialogs::topicDialog(bool persistentMemoryOn,
                                                          std::optional<QString> descriptionText,
                                                          std::optional<QString> subtitle) {
    QWidget* parent = nullptr;
    if (auto* nav = AppNavigator::navigatorKey().data()) parent = nav->window();
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setWindowTitle(pickText("新话题标题", "New topic title"));
    auto* column = new QVBoxLayout(dialog);
    if (descriptionText) {
        auto* description = new QLabel(*descriptionText);
        description->setWordWrap(true);
        column->addWidget(description);
    }
    auto* field = new QLineEdit;
    field->setPlaceholderText(pickText("请输入话题标题（可以为空）", "Please enter topic title( can be empty )"));
    column->addWidget(field);
    // Stays null when persistent memory is off, and the answer below then has "clearIndex" false.
    QCheckBox* clearIndex = nullptr;
    if (persistentMemoryOn) {
        auto* heading = new QLabel(pickText("永久记忆设置", "Persistent memory setting"));
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        column->addWidget(heading);
        clearIndex = new QCheckBox(pickText("清除永久记忆索引", "Clear persistent memory index"));
        column->addWidget(clearIndex);
        auto* note = new QLabel(subtitle.value_or(pickText("清除后，归档的内容将不参与永久记忆的全文检索",
                                                           "After clearing, the archived content will not participate "
                                                           "in full-text search of permanent memory")));
        note->setWordWrap(true);
        column->addWidget(note);
    }
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(pickText("取消", "Cancel"), QDialogButtonBox::RejectRole);
    buttons->addButton(pickText("继续", "Continue"), QDialogButtonBox::AcceptRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.data(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.data(), &QDialog::reject);
    column->addWidget(buttons);
    // Puts the cursor in the title field, so typing can start as soon as the dialog opens.
    field->setFocus();

    auto shown = DialogRunner::run(dialog.data());
    const int code = co_await std::move(shown);
    // As in adviceDialog, the fields belong to the dialog and may only be read once it is known to
    // be alive.
    if (!dialog) co_return std::nullopt;
    std::optional<Json> answer;
    if (code == QDialog::Accepted) {
        const QString title = field->text().trimmed();
        // A blank title becomes JSON null, so "  Trip " gives "Trip" and "   " gives null.
        // Continuing without a title thus stays distinct from cancelling, which returns nullopt.
        // Both branches are wrapped in Json to give the conditional one type.
        answer = Json{{"title", title.isEmpty() ? Json(nullptr) : Json(toStd(title))},
                      {"clearIndex", clearIndex && clearIndex->isChecked()}};
    }
    dialog->deleteLater();
    co_return answer;
}

QCoro::Task<bool> TurnDialogs::summaryDialog() {
    auto asked = ChoiceDialog::ask(
        AppNavigator::navigatorKey().data(), pickText("归档内容总结", "Summary of archived content"),
        pickText("确定要总结已归档的对话内容并添加到长期记忆吗？这将帮助AI更好地记住重要信息。",
                 "Are you sure you want to summarize the archived conversation content and add it to the long-term "
                 "memory? This will help the AI better remember important information."),
        {{pickText("跳过", "Skip")}, {pickText("总结", "Summary")}});
    const int answer = co_await std::move(asked);
    // Index 1 is the summary button. Skip (0) and a dismissed dialog (-1) both mean no, so
    // reordering the choices requires changing this test.
    co_return answer == 1;
}

// The second button is marked destructive through its `true` flag, and only its index, 1,
// confirms; cancelling or dismissing leaves the reply alone.
QCoro::Task<bool> TurnDialogs::confirmUndo() {
    auto ask = ChoiceDialog::ask(
        AppNavigator::navigatorKey(), pickText("确认撤销？", "Confirm undo?"),
        pickText("这将删除最后一条AI回复，你的输入会回到输入框。", "This will delete the last AI reply. "),
        {{pickText("取消", "Cancel")}, {pickText("撤销", "Undo"), true}});
    const int answer = co_await std::move(ask);
    co_return answer == 1;
}

// Offers three outcomes, with only the deletion marked destructive. The indexes tested below
// follow the order of this list.
QCoro::Task<UndoBackups::StateBackupAction> TurnDialogs::restorePrompt() {
    auto ask = ChoiceDialog::ask(
        AppNavigator::navigatorKey(), pickText("恢复撤销备份？", "Restore undo backup?"),
        pickText("检测到撤销备份中有可恢复的数据。如果恢复，数据将回滚到发送此请求之前。",
                 "Restorable data is detected in the undo backup. If restored, data will be rolled back to before "
                 "this request was sent."),
        {{pickText("取消", "Cancel")},
         {pickText("删除撤销备份", "Delete undo backup"), true},
         {pickText("恢复", "Restore")}});
    const int answer = co_await std::move(ask);
    if (answer == 1) co_return UndoBackups::StateBackupAction::deleteBackup;
    if (answer == 2) co_return UndoBackups::StateBackupAction::restore;
    // Reached for the cancel button (0) and for a dismissed dialog (-1), so closing the question
    // neither deletes nor restores the backup.
    co_return UndoBackups::StateBackupAction::cancel;
}

}  // namespace vorel
