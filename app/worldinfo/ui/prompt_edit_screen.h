#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace vorel {

class EnhancedSlider;
class TextareaWithFullScreen;

// The editor of one injected prompt, for a new one and for a stored one: name, group (typed or
// picked), role, position, depth (only in the chat history), status and content. Save hands the
// finished prompt to `onSave` and closes the page; leaving by the back button hands nothing. A stored
// value none of the choices offers is shown as it is and returned unchanged unless another is picked.
class VOREL_EXPORT PromptEditScreen final : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString title;
        QString name, content;
        QString role = QStringLiteral("system");
        QString position = QStringLiteral("relative");
        qint64 depth = 1;
        QString enableStatus = QStringLiteral("global");
        std::optional<QString> group;
        std::optional<QString> promptId;
        QStringList availableGroups;
    };

    PromptEditScreen(Params params, std::function<void(Json)> onSave, QWidget* parent = nullptr);

    // Validates and, when the name and the content are not blank, saves and closes.
    void save();
    // The group picker's dialog: sets the group field to the chosen name.
    QCoro::Task<void> pickGroup();

    [[nodiscard]] QLineEdit* nameField() const { return m_name; }
    [[nodiscard]] QLineEdit* groupField() const { return m_group; }
    [[nodiscard]] TextareaWithFullScreen* contentArea() const { return m_content; }
    [[nodiscard]] QComboBox* roleBox() const { return m_role; }
    [[nodiscard]] QComboBox* positionBox() const { return m_position; }
    [[nodiscard]] QComboBox* statusBox() const { return m_status; }
    [[nodiscard]] EnhancedSlider* depthSlider() const { return m_depthSlider; }
    [[nodiscard]] QWidget* depthRow() const { return m_depthRow; }
    [[nodiscard]] QToolButton* groupPickerButton() const { return m_groupPicker; }
    [[nodiscard]] qint64 depth() const { return m_depth; }
    void setDepth(qint64 depth);

private:
    void updateDepthRow();

    Params m_params;
    std::function<void(Json)> m_onSave;
    qint64 m_depth;
    QLineEdit* m_name;
    QLineEdit* m_group;
    QToolButton* m_groupPicker = nullptr;
    QComboBox* m_role;
    QComboBox* m_position;
    QComboBox* m_status;
    QWidget* m_depthRow;
    EnhancedSlider* m_depthSlider;
    QLabel* m_depthValue;
    TextareaWithFullScreen* m_content;
};

}  // namespace vorel
