#pragma once

#include "platform/vorel_export.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <optional>

class QWidget;

namespace vorel {

// The border a frameless window lacks: thin grips along the edges and at the corners of the root
// view that resize the window by the pointer. The desktop does the resize where it can
// (QWindow::startSystemResize); elsewhere the grip follows the pointer itself. The grips are there
// only while the window is frameless and neither maximised nor full screen.
class VOREL_EXPORT WindowResizeFrame final : public QObject {
    Q_OBJECT
public:
    static constexpr int kEdge = 5;     // thickness of an edge grip
    static constexpr int kCorner = 10;  // side of a corner grip

    // Puts the grips over `host`, which fills the window.
    explicit WindowResizeFrame(QWidget* host);

    [[nodiscard]] QList<QWidget*> grips() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void updateShown();

    QPointer<QWidget> m_host;
    QPointer<QWidget> m_window;
    QList<QWidget*> m_grips;
};

}  // namespace vorel
