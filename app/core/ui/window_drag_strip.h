#pragma once

#include "platform/vorel_export.h"

#include <QPointer>
#include <QPoint>
#include <QWidget>
#include <optional>

class QToolButton;

namespace vorel {

// The 30-pixel strip at the top of the frameless window: dragging it moves the window and a double
// click maximises or restores it. On its right it keeps the controls the hidden title bar would
// have had: minimise, maximise/restore and close. A window that shows its own title bar has them
// there, and the strip shows none.
class VOREL_EXPORT WindowDragStrip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;
    explicit WindowDragStrip(QWidget* parent = nullptr);

    // Maximises the window, or restores a maximised one.
    void toggleMaximized();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followWindow();
    void updateControls();

    QToolButton* m_minimize;
    QToolButton* m_maximize;
    QToolButton* m_close;
    QPointer<QWidget> m_window;               // the top-level whose state the controls show
    std::optional<QPoint> m_pressGlobal;  // a press that may still become a move
    std::optional<QPoint> m_lastGlobal;   // set when the desktop left the move to us
};

}  // namespace vorel
