#pragma once

#include "core/ui/hold_action.h"
#include "support/test_env.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QToolTip>

namespace vorel::test {

// The context menu a right click on `widget` opens for its hold action; nullptr when none opens.
// The menu pops up while the click is handled, so there is nothing to wait for.
inline QMenu* openHoldMenu(QWidget* widget) {
    const QPoint at = widget->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMenu*>(w);
            m && m->objectName() == QLatin1String("holdActionMenu") && m->isVisible())
            return m;
    return nullptr;
}

// Right-clicks `widget` and chooses the menu's entry; the entry's text, or empty when no menu
// opened.
inline QString chooseHoldMenuEntry(QWidget* widget) {
    QMenu* menu = openHoldMenu(widget);
    if (!menu || menu->actions().isEmpty()) return {};
    QAction* entry = menu->actions().first();
    const QString text = entry->text();
    QPointer<QMenu> shown(menu);
    // Chosen as a person chooses it: the menu ends itself.
    menu->setActiveAction(entry);
    QTest::keyClick(menu, Qt::Key_Return);
    waitUntil([&] { return !shown; });  // the menu's owner has handled the choice
    return text;
}

// The tooltip shown when the pointer rests on `widget`.
inline QString restingToolTip(QWidget* widget) {
    const QPoint at = widget->rect().center();
    QHelpEvent event(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

}  // namespace vorel::test
