#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>

namespace vorel {

class AppNavigator;

// A question with a row of answer buttons, shown through the navigator. The answer is the index of
// the pressed button; closing the dialog any other way answers -1.
class VOREL_EXPORT ChoiceDialog final : public QDialog {
    Q_OBJECT
public:
    struct Choice {
        QString label;
        bool destructive = false;  // shown in the error colour
    };

    ChoiceDialog(const QString& title, const QString& text, const QList<Choice>& choices, QWidget* parent = nullptr);

    [[nodiscard]] static QCoro::Task<int> ask(AppNavigator* navigator, QString title, QString text,
                                              QList<Choice> choices);

    [[nodiscard]] int answer() const { return m_answer; }

private:
    int m_answer = -1;
};

// A modal spinner that tapping outside does not close; closed by deleting it or calling close().
class VOREL_EXPORT WaitingDialog final : public QDialog {
    Q_OBJECT
public:
    explicit WaitingDialog(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace vorel
