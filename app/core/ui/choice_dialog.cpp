/*
 * Builds two small dialogs: a question with one button per choice, and a modal wait indicator.
 * ask() creates the question, shows it through the navigator and suspends until it closes, then
 * turns the outcome into an index or -1. A button stores its index before accepting, which is what
 * lets ask() read the answer afterwards.
 */
#include "core/ui/choice_dialog.h"

#include "core/ui/app_navigator.h"
#include "core/ui/plain_text.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorel {

ChoiceDialog::ChoiceDialog(const QString& title, const QString& text, const QList<Choice>& choices, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("choiceDialog"));
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    auto* heading = plainLabel(title, this);
    heading->setObjectName(QStringLiteral("choiceTitle"));
    heading->setWordWrap(true);  // a long title wraps instead of being cut in a narrow window
    QFont f = heading->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    heading->setFont(f);
    column->addWidget(heading);
    if (!text.isEmpty()) {
        auto* body = plainLabel(text, this);
        body->setObjectName(QStringLiteral("choiceText"));
        body->setWordWrap(true);
        column->addWidget(body);
    }
    auto* row = new QHBoxLayout();
    row->addStretch();
    for (int i = 0; i < choices.size(); ++i) {
        auto* button = new QPushButton(choices[i].label, this);
        button->setObjectName(QStringLiteral("choice%1").arg(i));
        button->setProperty("role", QStringLiteral("text"));
        if (choices[i].destructive) button->setStyleSheet(QStringLiteral("color: #e53935;"));
        connect(button, &QPushButton::clicked, this, [this, i] {
            m_answer = i;
            accept();
        });
        row->addWidget(button);
    }
    column->addLayout(row);
}

QCoro::Task<int> ChoiceDialog::ask(AppNavigator* navigator, QString title, QString text, QList<Choice> choices) {
    // Without a navigator there is nowhere to show the question, which counts as no answer.
    if (!navigator) co_return -1;
    // Parented to the window, which may go away while the dialog is open: held weakly.
    QPointer<ChoiceDialog> dialog = new ChoiceDialog(title, text, choices, navigator->window());
    auto shown = navigator->showDialog(dialog.data());
    const int result = co_await std::move(shown);
    // If the window was destroyed during the wait, it deleted the dialog as its child and the weak
    // pointer is now null.
    if (!dialog) co_return -1;
    const int answer = result == QDialog::Accepted ? dialog->answer() : -1;
    // Deletion waits for the event loop, since the coroutine may resume while the dialog is still
    // handling the signal that closed it.
    dialog->deleteLater();
    co_return answer;
}

WaitingDialog::WaitingDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("waitingDialog"));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    auto* spinner = new QProgressBar(this);
    // An equal minimum and maximum of 0 turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    column->addWidget(spinner);
}

// QDialog would reject on Escape and end the wait early, so the key is consumed here. Other keys
// keep their usual handling.
void WaitingDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace vorel
