/*
 * Shows an error message for a form field and hides it again once the field changes.
 */
#include "core/ui/field_error_label.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace vorel {

FieldErrorLabel::FieldErrorLabel(QWidget* field, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("fieldError"));
    setProperty("role", QStringLiteral("error"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    hide();
    // A line edit's textEdited ignores changes made from code, so those keep the message.
    // QPlainTextEdit offers textChanged, which also reports changes made from code.
    if (auto* line = qobject_cast<QLineEdit*>(field))
        connect(line, &QLineEdit::textEdited, this, &FieldErrorLabel::clearError);
    else if (auto* area = qobject_cast<QPlainTextEdit*>(field))
        connect(area, &QPlainTextEdit::textChanged, this, &FieldErrorLabel::clearError);
}

void FieldErrorLabel::showError(const QString& text) {
    setText(text);
    setVisible(!text.isEmpty());
}

void FieldErrorLabel::clearError() {
    clear();
    hide();
}

}  // namespace vorel
