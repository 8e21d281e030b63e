#pragma once

#include "platform/vorel_export.h"

#include <QPoint>
#include <QWidget>
#include <optional>

namespace vorel {

// The 30-pixel strip at the top of the frameless window: dragging it moves the window. It holds no
// controls.
class VOREL_EXPORT WindowDragStrip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;
    explicit WindowDragStrip(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<QPoint> m_lastGlobal;  // set when the desktop left the move to us
};

}  // namespace vorel
