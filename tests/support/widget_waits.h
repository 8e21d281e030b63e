#pragma once

#include "support/test_env.h"

#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QWidget>

namespace vorel::test {

// Whether a widget is still waiting for the show its layout posted: a widget added to the layout
// of a showing parent is shown one loop turn later, not at once. A widget hidden on purpose (by
// hide(), setVisible(false) or a stack) is not waiting.
inline bool waitsForLayoutShow(const QWidget* w) {
    return !w->isWindow() && w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->parentWidget() &&
           w->parentWidget()->isVisible();
}

// True once no widget under `root` (of that object name, when one is given) is still waiting for
// its layout's show: what a rebuild added can be seen and clicked.
inline bool layoutShown(const QWidget* root, const QString& objectName = {}) {
    if (!root) return false;
    for (const QWidget* w : root->findChildren<QWidget*>(objectName))
        if (waitsForLayoutShow(w)) return false;
    return true;
}

// Waits until what a rebuild added under `root` shows (see layoutShown).
inline bool waitForLayoutShown(const QWidget* root, const QString& objectName = {}) {
    const QPointer<const QWidget> alive(root);
    return waitUntil([&alive, &objectName] { return layoutShown(alive.data(), objectName); });
}

// Waits until what a rebuild added under `root` shows and the layouts have placed it: the geometry
// a click lands on, as on the screen a person clicks.
inline bool waitForLaidOut(const QWidget* root) {
    if (!waitForLayoutShown(root)) return false;
    endEventLoopTurn(2);  // the layout requests the shows posted
    return true;
}

// Waits until `w` shows with everything its layouts received (a page pushed, a dialog opened).
inline bool waitForShown(const QWidget* w) {
    const QPointer<const QWidget> alive(w);
    return waitUntil([&alive] { return alive && alive->isVisible() && layoutShown(alive.data()); });
}

// Waits until `page` shows its content: a page that loads first shows a busy bar (a progress bar
// without a range), then what it loaded.
inline bool waitForContent(const QWidget* page) {
    const QPointer<const QWidget> alive(page);
    return waitUntil([&alive] {
        if (!alive) return false;
        for (const QProgressBar* busy : alive->findChildren<const QProgressBar*>())
            if (busy->isVisible() && busy->maximum() == 0) return false;
        return true;
    });
}

}  // namespace vorel::test
