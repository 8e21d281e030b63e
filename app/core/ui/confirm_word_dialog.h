#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QDialog>

class QLineEdit;

namespace vorel {

class AppNavigator;

// Asks the user to type a word ("delete", "clear", "reset") before a destructive action. The word
// must match exactly, letter case included; a wrong word shows a warning toast and the dialog
// stays open.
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
    };

    ConfirmWordDialog(QString word, Texts texts, QWidget* parent = nullptr);

    // Shows the dialog through the navigator (observers see it) and answers whether the user
    // confirmed with the right word; closing it otherwise answers false.
    [[nodiscard]] static QCoro::Task<bool> ask(AppNavigator* navigator, QString word, Texts texts);

    [[nodiscard]] QLineEdit* field() const { return m_field; }

private:
    void tryConfirm();

    QString m_word;
    Texts m_texts;
    QLineEdit* m_field;
};

}  // namespace vorel
