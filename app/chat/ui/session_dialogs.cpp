/*
 * Shows the chat page's toasts and modal questions, and turns the button pressed into a plain
 * value. Text questions go through askText, which has createTextDialog build the widgets from the
 * question, awaits the dialog's result code and then reads the input back by widget type. The two
 * must therefore agree on which widgets a dialog holds. Nothing is kept between calls.
 */
#include "chat/ui/session_dialogs.h"

#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/painted_icon.h"
#include "core/ui/textarea_with_full_screen.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QToolButton>

namespace vorel {

namespace {

QLabel* boldLabel(const QString& text) {
    auto* label = new QLabel(text);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

// The search covers nested children, so it reaches fields placed through the layout. The
// multi-line widget is tried first, then the single-line one; with neither, the text is empty.
QString fieldText(QDialog* dialog) {
    if (auto* area = dialog->findChild<TextareaWithFullScreen*>()) return area->text();
    if (auto* line = dialog->findChild<QLineEdit*>()) return line->text();
    return {};
}

}  // namespace

void SessionDialogs::notify(ChatSessionHost::Notice kind, const QString& text, const QString& actionLabel) {
    switch (kind) {
    case ChatSessionHost::Notice::info:
        ToastUtils::showInfo(text);
        break;
    case ChatSessionHost::Notice::warning:
        ToastUtils::showWarning(text);
        break;
    case ChatSessionHost::Notice::error:
        ToastUtils::showError(text);
        break;
    case ChatSessionHost::Notice::progress:
        // Only this kind uses actionLabel. Its callback is empty, so pressing the action runs
        // nothing here.
        ToastUtils::showPersistent(text, actionLabel, [] {});
        break;
    }
}

// The choices keep the order of question.choices, so the returned index can be used on that list
// directly. `context` is read only before the await and need not outlive it.
QCoro::Task<int> SessionDialogs::choose(QWidget* context, ChatSessionHost::Question question) {
    QList<ChoiceDialog::Choice> choices;
    for (const ChatSessionHost::Choice& c : std::as_const(question.choices)) choices.append({c.label, c.destructive});
    auto asked = ChoiceDialog::ask(AppNavigator::of(context), question.title, question.text, choices);
    co_return co_await std::move(asked);
}

QDialog* SessionDialogs::createTextDialog(const ChatSessionHost::TextQuestion& question, QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("sessionTextDialog"));
    dialog->setWindowTitle(question.title);
    auto* column = new QVBoxLayout(dialog);
    if (!question.message.isEmpty()) {
        auto* message = new QLabel(question.message);
        message->setWordWrap(true);
        column->addWidget(message);
    }
    // Labels and fields are created without a parent; adding them to the dialog's layout gives the
    // dialog ownership.
    if (!question.fieldLabel.isEmpty()) column->addWidget(boldLabel(question.fieldLabel));
    QLineEdit* line = nullptr;
    if (question.multiLine) {
        TextareaWithFullScreen::Options options;
        options.hintText = question.hint;
        options.maxLines = 3;
        column->addWidget(new TextareaWithFullScreen(options));
    } else {
        line = new QLineEdit;
        line->setPlaceholderText(question.hint);
        column->addWidget(line);
    }
    // The heading and note appear only together with the box. Without an option label no box
    // exists, and askText then reports the option as unticked.
    if (!question.optionLabel.isEmpty()) {
        if (!question.optionHeading.isEmpty()) column->addWidget(boldLabel(question.optionHeading));
        auto* box = new QCheckBox(question.optionLabel);
        box->setChecked(question.optionChecked);
        column->addWidget(box);
        if (!question.optionNote.isEmpty()) {
            auto* note = new QLabel(question.optionNote);
            note->setWordWrap(true);
            column->addWidget(note);
        }
    }
    auto* buttons = new QDialogButtonBox;
    if (!question.extraActionTip.isEmpty()) {
        auto* extra = new QToolButton;
        extra->setObjectName(QStringLiteral("extraActionButton"));
        extra->setIcon(paintedIcon(PaintedIcon::refresh));
        extra->setToolTip(question.extraActionTip);
        // A ResetRole button triggers neither accepted nor rejected of the button box, so it
        // closes the dialog itself. Its code 2 differs from QDialog's Rejected (0) and Accepted
        // (1).
        QObject::connect(extra, &QToolButton::clicked, dialog, [dialog] { dialog->done(kExtraAction); });
        buttons->addButton(extra, QDialogButtonBox::ResetRole);
    }
    buttons->addButton(question.cancelLabel, QDialogButtonBox::RejectRole);
    buttons->addButton(question.acceptLabel, QDialogButtonBox::AcceptRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    // A one-line title is typed at once.
    if (line) line->setFocus();
    return dialog;
}

QCoro::Task<std::optional<ChatSessionHost::TextAnswer>> SessionDialogs::askText(
    QWidget* context, ChatSessionHost::TextQuestion question) {
    QWidget* parent = nullptr;
    if (auto* nav = AppNavigator::of(context)) parent = nav->window();
    QPointer<QDialog> dialog = createTextDialog(question, parent);
    auto shown = DialogRunner::run(dialog.data());
    const int code = co_await std::move(shown);
    // The dialog dies with its parent window, possibly during the wait; the QPointer is then null
    // and the question counts as cancelled.
    if (!dialog) co_return std::nullopt;
    std::optional<ChatSessionHost::TextAnswer> answer;
    // The extra action drops any typed text and the tick. A code that is neither this nor Accepted
    // leaves the answer empty.
    if (code == kExtraAction) {
        answer = ChatSessionHost::TextAnswer{{}, false, true};
    } else if (code == QDialog::Accepted) {
        const auto* box = dialog->findChild<QCheckBox*>();
        answer = ChatSessionHost::TextAnswer{fieldText(dialog), box && box->isChecked(), false};
    }
    // Closing only hides the dialog, so it is deleted here, after its fields have been read.
    dialog->deleteLater();
    co_return answer;
}

}  // namespace vorel
