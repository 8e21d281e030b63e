#pragma once

#include "platform/vorel_export.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>

class QWidget;

namespace vorel {

// An action a phone reaches by pressing and holding a control, given the desktop's ways to it as
// well: the held press still works (half a second, the mouse kept still), a right click or the
// menu key shows it as an entry of the control's context menu, and the control's tooltip names it
// under the control's own tooltip. A short press reaches the control as a click; the release that
// ends a held press does not.
class VOREL_EXPORT HoldAction final : public QObject {
    Q_OBJECT
public:
    static constexpr int kHoldMs = 500;

    // `label` names the action in the menu and the tooltip ("输入数值" / "Enter a value").
    HoldAction(QWidget* watched, QString label);

    // An action that is not offered now: holding does nothing, no menu opens and the tooltip does
    // not name it.
    void setAvailable(bool available);
    [[nodiscard]] bool isAvailable() const { return m_available; }
    [[nodiscard]] const QString& label() const { return m_label; }
    void setLabel(QString label) { m_label = std::move(label); }
    // Replaces the tooltip's line for controls that offer the action in yet another way.
    void setHint(QString hint) { m_hint = std::move(hint); }
    // Forgets a press under way (the control moved its value, so the press was no hold).
    void cancel();
    // A press is under way that becomes the action if it is held long enough.
    [[nodiscard]] bool isPending() const { return m_timer.isActive(); }

    // What the tooltip shows over the control: its own tooltip and, while offered, the line naming
    // the action.
    [[nodiscard]] QString toolTip() const;
    // "长按或右键：<label>" / "Hold or right-click: <label>".
    [[nodiscard]] static QString hint(const QString& label);

Q_SIGNALS:
    void triggered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showMenu(QPoint globalPos);

    QWidget* m_watched;
    QString m_label;
    QString m_hint;
    bool m_available = true;
    bool m_fired = false;
    bool m_pressed = false;
    QPoint m_pressPos;
    QTimer m_timer;
};

}  // namespace vorel
