/*
 * Asks for the word and decides when the dialog may close. ask() builds the dialog, gives it the
 * action and waits on the navigator. The confirm button, or Enter in the field, leads to
 * tryConfirm(), which accepts, starts runAction() or shows the error. While an action runs,
 * m_running makes tryConfirm() return at once, so a second press cannot start the action twice.
 */
#include "core/ui/confirm_word_dialog.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/field_error_label.h"
#include "core/ui/owned_dialog.h"
#include "core/ui/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

namespace vorel {

ConfirmWordDialog::ConfirmWordDialog(QString word, Texts texts, QWidget* parent)
    : QDialog(parent), m_word(std::move(word)), m_texts(std::move(texts)), m_field(new QLineEdit(this)) {
    setObjectName(QStringLiteral("confirmWordDialog"));
    setWindowTitle(m_texts.title);
    auto* column = new QVBoxLayout(this);
    auto* title = plainLabel(m_texts.title, this);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    title->setFont(f);
    column->addWidget(title);
    // An empty subject or message gets no widget at all, so it leaves no gap in the column.
    if (!m_texts.subject.isEmpty()) {
        auto* subject = plainLabel(m_texts.subject, this);
        subject->setObjectName(QStringLiteral("confirmWordSubject"));
        subject->setProperty("role", QStringLiteral("subject"));
        subject->setWordWrap(true);
        QFont bold = subject->font();
        bold.setBold(true);
        subject->setFont(bold);
        column->addWidget(subject);
    }
    if (!m_texts.message.isEmpty()) {
        auto* message = plainLabel(m_texts.message, this);
        message->setWordWrap(true);
        column->addWidget(message);
    }
    m_field->setObjectName(QStringLiteral("confirmWordField"));
    m_field->setPlaceholderText(m_texts.hint);
    column->addWidget(m_field);
    m_error = new FieldErrorLabel(m_field, this);
    m_error->setObjectName(QStringLiteral("confirmWordError"));
    column->addWidget(m_error);
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("confirmWordCancel"));
    cancel->setProperty("role", QStringLiteral("text"));
    auto* confirm =
        new QPushButton(m_texts.confirmLabel.isEmpty() ? pickText("确定", "Confirm") : m_texts.confirmLabel, this);
    confirm->setObjectName(QStringLiteral("confirmWordConfirm"));
    confirm->setProperty("role", QStringLiteral("text"));
    row->addWidget(cancel);
    row->addWidget(confirm);
    column->addLayout(row);
    // Enter in the field confirms (the dialog presses its default button); it never cancels, as
    // a dialog's first button would take Enter otherwise.
    cancel->setAutoDefault(false);
    confirm->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &ConfirmWordDialog::tryConfirm);
}

void ConfirmWordDialog::tryConfirm() {
    if (m_running) return;
    // With trimInput, " delete " matches "delete"; without it the spaces make it a wrong word.
    const QString typed = m_texts.trimInput ? m_field->text().trimmed() : m_field->text();
    if (typed == m_word) {
        // Without an action the right word is enough to accept. With one, closing is left to
        // runAction().
        if (m_action)
            fireAndForget(runAction());
        else
            accept();
        return;
    }
    m_error->showError(m_texts.wrongWordWarning.isEmpty()
                           ? pickText("输入的确认词不正确", "The input confirmation word is incorrect")
                           : m_texts.wrongWordWarning);
}

// Text still held by a hidden label does not count as an error. isHidden() asks about the label
// itself, where isVisible() would also need the dialog to be on screen.
QString ConfirmWordDialog::errorText() const { return m_error->isHidden() ? QString() : m_error->text(); }

QCoro::Task<void> ConfirmWordDialog::runAction() {
    // The dialog can be destroyed while the action is awaited, so the pointer is tested before a
    // member is touched again.
    QPointer<ConfirmWordDialog> self(this);
    m_running = true;
    const bool done = co_await m_action();
    if (!self) co_return;
    // Cleared whatever the answer, so that after a false the user can press confirm again.
    m_running = false;
    if (done) accept();
}

QCoro::Task<bool> ConfirmWordDialog::ask(AppNavigator* navigator, QString word, Texts texts, Action action) {
    // Without a navigator the question cannot be shown; this counts as not confirmed.
    if (!navigator) co_return false;
    QPointer<AppNavigator> nav(navigator);
    OwnedDialog<ConfirmWordDialog> dialog(
        new ConfirmWordDialog(std::move(word), std::move(texts), navigator->window()));
    // Must come before the dialog is shown: tryConfirm() would take a missing action to mean that
    // the word alone is enough.
    dialog->setAction(std::move(action));
    const int result = co_await navigator->showDialog(dialog.get());
    co_return result == QDialog::Accepted;
}

}  // namespace vorel
