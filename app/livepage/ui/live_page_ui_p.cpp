#include "livepage/ui/live_page_ui_p.h"

#include "core/ui/app_navigator.h"

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

namespace vorel::livepage_ui {

QCoro::Task<QString> chooseFromMenu(QWidget* anchor, QList<QPair<QString, QString>> entries) {
    QPointer<QWidget> guard(anchor);
    AppNavigator* nav = AppNavigator::of(anchor);
    if (!nav) nav = AppNavigator::navigatorKey();
    if (!nav || !anchor) co_return QString();
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("livePageMenu"));
    for (const auto& [value, label] : entries) menu->addAction(label)->setData(value);
    const QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height()));
    QPointer<QAction> chosen = co_await nav->showMenu(menu.get(), at);
    if (!guard || !chosen) co_return QString();
    co_return chosen->data().toString();
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

QWidget* busyArea(QWidget* parent) {
    auto* area = new QWidget(parent);
    auto* column = new QVBoxLayout(area);
    column->addStretch();
    auto* bar = new QProgressBar(area);
    bar->setObjectName(QStringLiteral("busyIndicator"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 4);
    column->addWidget(bar, 0, Qt::AlignCenter);
    column->addStretch();
    return area;
}

}  // namespace vorel::livepage_ui
