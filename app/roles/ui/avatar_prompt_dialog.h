#pragma once

#include "platform/vorel_export.h"

#include <QDialog>

class QPlainTextEdit;
class QRadioButton;

namespace vorel {

// Asks for the avatar generation's prompt and the picture's shape (square or 4:7). Generate
// closes it accepted; Cancel rejected.
class VOREL_EXPORT AvatarPromptDialog final : public QDialog {
    Q_OBJECT
public:
    // `prompt` fills the field; `size` ("1024x1024" or "1024x1792") is preselected.
    AvatarPromptDialog(const QString& prompt, const QString& size, QWidget* parent = nullptr);

    [[nodiscard]] QString prompt() const;
    [[nodiscard]] QString size() const;

private:
    QPlainTextEdit* m_prompt;
    QRadioButton* m_square;
    QRadioButton* m_portrait;
};

}  // namespace vorel
