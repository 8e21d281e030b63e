#pragma once

#include "platform/vorel_export.h"

#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;

namespace vorel {

// What sets a small dialog apart from the page it opens over: a raised surface with an edge
// (the "floating" property the theme styles), and the window beneath dimmed while the dialog is
// open. A dialog that covers the whole window (an editor shown full screen) gets neither. Undone
// when the frame goes; whoever shows the dialog owns the frame (it is no child of the dialog, which
// may go first).
//
// A dialog whose "closesOnOutsideClick" property is true (a short list of choices) is shown
// without blocking the window: a click on the dimmed window closes it, as it would a menu.
class VOREL_EXPORT FloatingDialogFrame final : public QObject {
    Q_OBJECT
public:
    FloatingDialogFrame(QDialog* dialog, QWidget* window);
    ~FloatingDialogFrame() override;

    // Whether `dialog` is small enough over `window` to be framed.
    [[nodiscard]] static bool isFloating(const QDialog* dialog, const QWidget* window);
    // Whether a click outside `dialog` closes it (and so the window beneath stays unblocked).
    [[nodiscard]] static bool closesOnOutsideClick(const QDialog* dialog);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QDialog> m_dialog;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_edge;
    QPointer<QWidget> m_scrim;
    // Only compared with what an event is for, never used: a QPointer would be read as the
    // dialog while the dialog is being destroyed.
    const QObject* m_dialogObject;
    const QObject* m_windowObject;
};

}  // namespace vorel
