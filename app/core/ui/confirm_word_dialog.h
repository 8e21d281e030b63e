#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <functional>

class QLineEdit;

namespace vorel {

class AppNavigator;

// Asks the user to type a word ("delete", "clear", "reset") before a destructive action. The word
// must match exactly, letter case included; a wrong word is said under the field and the dialog
// stays open. The dialog names what the action is about (`subject`), so the person sees what goes.
class VOREL_EXPORT ConfirmWordDialog final : public QDialog {
    Q_OBJECT
public:
    struct Texts {
        QString title;
        QString message;  // optional text above the field
        QString hint;     // the field's placeholder
        QString confirmLabel;
        QString wrongWordWarning;  // empty: "The input confirmation word is incorrect"
        bool trimInput = false;    // compare the trimmed text (some dialogs ask for that)
        QString subject = {};      // what is deleted or cleared (a role's name, say), shown set apart
    };

    // Runs while the dialog stays open, once the right word was typed; the dialog closes only when
    // it answers true (a failed action leaves it open for another try).
    using Action = std::function<QCoro::Task<bool>()>;

    ConfirmWordDialog(QString word, Texts texts, QWidget* parent = nullptr);

    // Shows the dialog through the navigator (observers see it) and answers whether the user
    // confirmed with the right word (and, when given, `action` succeeded); closing it otherwise
    // answers false.
    [[nodiscard]] static QCoro::Task<bool> ask(AppNavigator* navigator, QString word, Texts texts, Action action = {});
    void setAction(Action action) { m_action = std::move(action); }

    [[nodiscard]] QLineEdit* field() const { return m_field; }
    // What the dialog says under its field now (a wrong word), or empty.
    [[nodiscard]] QString errorText() const;

private:
    void tryConfirm();
    [[nodiscard]] QCoro::Task<void> runAction();

    QString m_word;
    Action m_action;
    bool m_running = false;
    Texts m_texts;
    QLineEdit* m_field;
    class FieldErrorLabel* m_error = nullptr;
};

}  // namespace vorel
