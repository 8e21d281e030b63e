/*
 * Watches another widget through an event filter and emits triggered() when the left button is
 * held still on it for kHoldMs, or when the entry of its context menu is chosen. A press starts
 * m_timer; a release, a drag, leaving, hiding or becoming unavailable stops it. m_fired remembers
 * a hold that has gone off until the release arrives, so that the release is not taken for a click
 * as well.
 */
#include "core/ui/hold_action.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/owned_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QToolTip>
#include <QWidget>

namespace vorel {

namespace {

QCoro::Task<void> runMenu(QPointer<QWidget> owner, QPointer<HoldAction> action, OwnedDialog<QMenu> menu,
                          QPoint globalPos) {
    QAction* entry = menu->actions().value(0);
    AppNavigator* nav = AppNavigator::of(owner);
    QAction* chosen = nullptr;
    if (nav) {
        chosen = co_await nav->showMenu(menu.get(), globalPos);
    } else {
        // No navigator to wait on: the menu lives on its own and reports its choice.
        QMenu* loose = menu.release();
        // Once released from its OwnedDialog, the menu has to delete itself when it closes.
        loose->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(entry, &QAction::triggered, action, [action] {
            if (action && action->isAvailable()) emit action->triggered();
        });
        loose->popup(globalPos);
        co_return;
    }
    // During the wait the owner or the action may have been destroyed or switched off, so the
    // QPointers and isAvailable() are checked before the signal is emitted.
    if (owner && action && chosen == entry && action->isAvailable()) emit action->triggered();
}

}  // namespace

HoldAction::HoldAction(QWidget* watched, QString label)
    : QObject(watched), m_watched(watched), m_label(std::move(label)) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kHoldMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!m_pressed || !m_available) return;
        m_fired = true;
        // A button let go of now must not click: it is no longer down when the release comes.
        if (auto* button = qobject_cast<QAbstractButton*>(m_watched)) button->setDown(false);
        emit triggered();
    });
    watched->installEventFilter(this);
}

void HoldAction::setAvailable(bool available) {
    m_available = available;
    if (!available) cancel();
}

// Leaves m_fired as it is: the release handler calls this first and reads the flag afterwards.
void HoldAction::cancel() {
    m_timer.stop();
    m_pressed = false;
}

QString HoldAction::hint(const QString& label) { return pickText("长按或右键：", "Hold or right-click: ") + label; }

// The widget's own tip comes first, with the hold hint on a line below it; an unavailable action
// adds no hint.
QString HoldAction::toolTip() const {
    const QString own = m_watched->toolTip();
    if (!m_available) return own;
    const QString line = m_hint.isEmpty() ? hint(m_label) : m_hint;
    return own.isEmpty() ? line : own + QLatin1Char('\n') + line;
}

void HoldAction::showMenu(QPoint globalPos) {
    OwnedDialog<QMenu> menu(new QMenu(m_watched));
    menu->setObjectName(QStringLiteral("holdActionMenu"));
    menu->addAction(m_label);
    fireAndForget(runMenu(m_watched, this, std::move(menu), globalPos));
}

bool HoldAction::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_watched) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    // The press is noted but still passed on, so the widget reacts to it as usual.
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton || !m_available) break;
        m_pressed = true;
        m_fired = false;
        m_pressPos = e->position().toPoint();
        m_timer.start();
        break;
    }
    // The distance from the press point is the sum of both axes: 6 pixels across and 4 down count
    // as 10.
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // A hold is the mouse kept still; moving makes the press a drag.
        if (m_pressed && (e->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance())
            cancel();
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton) break;
        cancel();
        if (m_fired) {
            m_fired = false;
            // The held press was the action, not a click. A button hears the release (it is not
            // down, so it does not click) to end its press.
            return !qobject_cast<QAbstractButton*>(m_watched);
        }
        break;
    }
    // A hold that has already fired keeps its m_fired mark here, so a later release is still
    // recognised as its end.
    case QEvent::Leave:
    case QEvent::Hide:
        cancel();
        break;
    case QEvent::ContextMenu:
        if (!m_available) break;
        showMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    // Returning true keeps the widget from showing its own tip, which toolTip() has already
    // included in the text.
    case QEvent::ToolTip: {
        const QString text = toolTip();
        if (text.isEmpty()) break;
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, m_watched);
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vorel
