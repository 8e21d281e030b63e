#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vorel {

class TextareaWithFullScreen;

// What to do with one comment of a moment: cancel, edit its text, have the role write it again
// (offered only for the role's own comment) or delete it. The dialog only answers; the caller acts
// on the answer once it has closed.
class VOREL_EXPORT CommentActionDialog final : public QDialog {
    Q_OBJECT
public:
    enum class Action { None, Save, Regenerate, Delete };

    // `roleConfig` names the role: a comment by that name (or "角色" / "Role" for a role without
    // one) is the role's, unless it is the user's own.
    CommentActionDialog(const Json& comment, const Json& roleConfig, QWidget* parent = nullptr);

    [[nodiscard]] Action action() const { return m_action; }
    // The trimmed new text of a Save.
    [[nodiscard]] QString editedText() const { return m_edited; }
    [[nodiscard]] bool isRoleComment() const { return m_roleComment; }
    [[nodiscard]] bool isEditing() const;

    [[nodiscard]] QPushButton* regenerateButton() const { return m_regenerate; }
    [[nodiscard]] TextareaWithFullScreen* editor() const { return m_editor; }

private:
    void setEditing(bool editing);
    void save();
    void finish(Action action);

    QString m_author;
    QString m_text;
    bool m_roleComment = false;
    Action m_action = Action::None;
    QString m_edited;
    QLabel* m_title;
    QStackedWidget* m_modes;
    QPushButton* m_regenerate = nullptr;
    TextareaWithFullScreen* m_editor;
};

}  // namespace vorel
