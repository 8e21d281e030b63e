#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QWidget>

class QHBoxLayout;
class QPlainTextEdit;
class QPropertyAnimation;
class QToolButton;

namespace vorel {

// The input of a group chat: the message field, regenerate, the "@" button that opens a row of
// the room's roles (choosing one mentions it), and send. It holds no chat logic: the page sets
// its state and takes its signals. Enter and Shift+Enter both start a new line; only the send
// button sends.
class VOREL_EXPORT GroupChatInputBox final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRoleRowHeight = 60;
    static constexpr int kRoleRowMs = 300;

    explicit GroupChatInputBox(QWidget* parent = nullptr);

    // `roles` in room order; `isLoading`: a send or a regeneration runs.
    void setState(bool isLoading, bool hasNoMessages, const Json& roles);

    [[nodiscard]] QPlainTextEdit* field() const { return m_field; }
    [[nodiscard]] QToolButton* regenerateButton() const { return m_regenerate; }
    [[nodiscard]] QToolButton* roleButton() const { return m_at; }
    [[nodiscard]] QToolButton* sendButton() const { return m_send; }
    [[nodiscard]] QWidget* roleRow() const { return m_roleRow; }
    [[nodiscard]] bool showsRolesList() const { return m_showRolesList; }
    [[nodiscard]] QStringList chipNames() const;

    void toggleRolesList();
    void selectRole(const QString& name);

signals:
    void sendRequested();
    void regenerateRequested();
    void mentionRequested(const QString& name);
    void textEdited(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildChips();
    void refreshButtons();

    bool m_isLoading = false;
    bool m_hasNoMessages = true;
    bool m_showRolesList = false;
    Json m_roles = Json::array();
    QWidget* m_roleRow = nullptr;
    QWidget* m_chips = nullptr;
    QHBoxLayout* m_chipLayout = nullptr;
    QPropertyAnimation* m_rowAnim = nullptr;
    QPlainTextEdit* m_field = nullptr;
    QToolButton* m_regenerate = nullptr;
    QToolButton* m_at = nullptr;
    QToolButton* m_send = nullptr;
};

}  // namespace vorel
