/*
 * Provides a popup menu awaited as a coroutine and a busy indicator for title bars.
 */
#include "livepage/ui/live_page_ui_p.h"

#include "core/ui/app_navigator.h"
#include "core/ui/page_title_bar.h"

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

namespace vorel::livepage_ui {

QCoro::Task<QString> chooseFromMenu(QWidget* anchor, QList<QPair<QString, QString>> entries) {
    // The anchor can be destroyed while the menu is open; the answer is then empty even if an
    // entry was picked.
    QPointer<QWidget> guard(anchor);
    AppNavigator* nav = AppNavigator::of(anchor);
    if (!nav || !anchor) co_return QString();
    // The menu has no parent. The coroutine owns it, which keeps its actions alive until the
    // chosen value has been read.
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("livePageMenu"));
    for (const auto& [value, label] : entries) menu->addAction(label)->setData(value);
    const QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height()));
    QPointer<QAction> chosen = co_await nav->showMenu(menu.get(), at);
    if (!guard || !chosen) co_return QString();
    co_return chosen->data().toString();
}

QProgressBar* smallProgress(PageTitleBar* bar, const char* name) {
    auto* progress = new QProgressBar(bar);
    progress->setObjectName(QLatin1String(name));
    // An empty range makes Qt show a moving busy bar instead of a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(40, 4);
    progress->hide();
    bar->row()->addWidget(progress);
    return progress;
}

}  // namespace vorel::livepage_ui
