#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <optional>

namespace vorel {

class AppNavigator;

// Asks what to do with an imported story whose id is already taken: overwrite the stored story,
// keep both (the import becomes a new story) or cancel.
class VOREL_EXPORT StoryDuplicateDialog final : public QDialog {
    Q_OBJECT
public:
    StoryDuplicateDialog(const QString& existingTitle, const QString& newTitle, QWidget* parent = nullptr);

    // Shows the dialog through the navigator: true overwrites, false keeps both, nullopt cancels
    // (also when the dialog is closed any other way or there is no navigator).
    [[nodiscard]] static QCoro::Task<std::optional<bool>> ask(AppNavigator* navigator, QString existingTitle,
                                                              QString newTitle);

    [[nodiscard]] std::optional<bool> answer() const { return m_answer; }

private:
    std::optional<bool> m_answer;
};

}  // namespace vorel
