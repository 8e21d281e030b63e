#pragma once

#include "platform/vorel_export.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace vorel {

// A horizontal mouse drag on a list row (a row widget, or an item view's viewport) as the desktop
// form of a swipe. The row follows the drag through `dragged`; past the threshold, releasing
// triggers the action of that direction. Every action is also offered in the row's context menu.
class VOREL_EXPORT SwipeGesture final : public QObject {
    Q_OBJECT
public:
    enum class Direction { Left, Right };

    struct Action {
        Direction direction;
        QString label;
        // Receives the press position in the widget that got the mouse (an item view's viewport),
        // to find the row.
        std::function<void(QPoint origin)> run;
        // Offered in the context menu only (a long press's desktop form), never run by a drag.
        bool menuOnly = false;
    };

    SwipeGesture(QWidget* watched, std::vector<Action> actions, int threshold = 80);

    [[nodiscard]] int threshold() const { return m_threshold; }

Q_SIGNALS:
    // The horizontal distance dragged so far (negative: to the left); 0 when the drag ends.
    void dragged(QPoint origin, int dx);
    void swiped(QPoint origin, vorel::SwipeGesture::Direction direction);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showContextMenu(QPoint pos, QPoint globalPos);
    void trigger(Direction direction, QPoint origin);

    QWidget* m_watched;
    std::vector<Action> m_actions;
    int m_threshold;
    std::optional<QPoint> m_pressPos;
    bool m_dragging = false;
};

}  // namespace vorel
