#pragma once

#include "platform/vorel_export.h"

#include <QLabel>

namespace vorel {

// The message a small dialog shows under the field it is about, inside the dialog: a toast would
// cover the field and the dialog's buttons. Hidden while there is nothing to say; editing the field
// takes the message away.
class VOREL_EXPORT FieldErrorLabel final : public QLabel {
    Q_OBJECT
public:
    // `field` is a QLineEdit or a QPlainTextEdit (or none).
    explicit FieldErrorLabel(QWidget* field, QWidget* parent);

    void showError(const QString& text);
    void clearError();
};

}  // namespace vorel
