/*
 * Turns raw mouse events of a watched widget into horizontal drags, swipes and a context menu. The
 * event filter remembers the left press, decides during the moves whether a drag has begun, and on
 * release reports offset 0 before it runs a matching action. The context menu takes a separate
 * path: it copies the actions into a coroutine that waits for the choice.
 */
#include "core/ui/swipe_gesture.h"

#include "core/async.h"
#include "core/ui/app_navigator.h"
#include "core/ui/owned_dialog.h"

#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

namespace vorel {

namespace {
constexpr int kStartDistance = 8;

// Parameters are taken by value because the coroutine outlives the call that starts it; `runs`
// must stay usable while the menu is open.
QCoro::Task<void> runMenu(QPointer<QWidget> owner, OwnedDialog<QMenu> menu, QPoint globalPos,
                          std::vector<std::function<void()>> runs) {
    AppNavigator* nav = AppNavigator::of(owner);
    QAction* chosen = nullptr;
    if (nav) {
        chosen = co_await nav->showMenu(menu.get(), globalPos);
    } else {
        menu->popup(globalPos);
        co_return;
    }
    // The widget may have been destroyed during the wait, so no action runs once `owner` is null;
    // a dismissed menu leaves `chosen` null.
    if (!owner || !chosen) co_return;
    const int index = chosen->data().toInt();
    if (index >= 0 && index < int(runs.size())) runs[size_t(index)]();
}
}  // namespace

SwipeGesture::SwipeGesture(QWidget* watched, std::vector<Action> actions, int threshold)
    : QObject(watched), m_watched(watched), m_actions(std::move(actions)), m_threshold(threshold) {
    watched->installEventFilter(this);
    // A scroll area receives its mouse events on the viewport, so the filter has to sit there too.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(watched)) area->viewport()->installEventFilter(this);
}

// `swiped` is emitted even when no action matches; after it, only the first runnable action of
// that direction runs.
void SwipeGesture::trigger(Direction direction, QPoint origin) {
    Q_EMIT swiped(origin, direction);
    for (const auto& a : m_actions)
        if (a.direction == direction && a.run && !a.menuOnly) {
            a.run(origin);
            break;
        }
}

void SwipeGesture::showContextMenu(QPoint pos, QPoint globalPos) {
    if (m_actions.empty()) return;
    OwnedDialog<QMenu> menu(new QMenu(m_watched));
    std::vector<std::function<void()>> runs;
    for (const auto& a : m_actions) {
        QAction* action = menu->addAction(a.label);
        // The action's data is its index in `runs`, which grows in step with the menu entries.
        action->setData(int(runs.size()));
        runs.push_back([run = a.run, pos] {
            if (run) run(pos);
        });
    }
    fireAndForget(runMenu(m_watched, std::move(menu), globalPos, std::move(runs)));
}

bool SwipeGesture::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            // The press is not consumed, so the widget still handles it as the start of a possible
            // click.
            m_pressPos = e->position().toPoint();
            m_dragging = false;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!m_pressPos || !(e->buttons() & Qt::LeftButton)) break;
        const QPoint d = e->position().toPoint() - *m_pressPos;
        // A move of (9, 4) starts a drag, (9, 12) does not. Once started, the drag continues even
        // if the pointer returns or strays vertically, until the release or a new left press.
        if (!m_dragging && std::abs(d.x()) >= kStartDistance && std::abs(d.x()) > std::abs(d.y())) m_dragging = true;
        if (m_dragging) {
            Q_EMIT dragged(*m_pressPos, d.x());
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!m_pressPos) break;
        const QPoint origin = *m_pressPos;
        const int dx = e->position().toPoint().x() - origin.x();
        const bool wasDragging = m_dragging;
        // State is cleared before the signals go out, so their handlers run with the gesture
        // already finished.
        m_pressPos.reset();
        m_dragging = false;
        if (wasDragging) {
            Q_EMIT dragged(origin, 0);
            // With the default threshold of 80, dx = -80 triggers Left, while -79 only puts the
            // row back.
            if (std::abs(dx) >= m_threshold) trigger(dx < 0 ? Direction::Left : Direction::Right, origin);
            return true;  // a drag is not a click
        }
        break;
    }
    case QEvent::ContextMenu: {
        auto* e = static_cast<QContextMenuEvent*>(event);
        showContextMenu(e->pos(), e->globalPos());
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vorel
