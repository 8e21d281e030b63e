#pragma once

#include "platform/vorel_export.h"
#include "worldinfo/injected_prompts_file.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <optional>

class QButtonGroup;
class QLineEdit;

namespace vorel {

class AppNavigator;

// The options of an injected-prompt import: how the prompts join the library ("merge" at first)
// and an optional group for all of them.
class VOREL_EXPORT PromptImportDialog final : public QDialog {
    Q_OBJECT
public:
    explicit PromptImportDialog(int count, QWidget* parent = nullptr);

    [[nodiscard]] PromptImportOptions options() const;

    // Shows the dialog through the navigator; nothing when it was cancelled or dismissed.
    [[nodiscard]] static QCoro::Task<std::optional<PromptImportOptions>> ask(AppNavigator* navigator, int count);

private:
    QButtonGroup* m_methods;
    QLineEdit* m_group;
};

}  // namespace vorel
