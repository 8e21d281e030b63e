#include "core/ui/dialog_runner.h"

#include "core/ui/app_navigator.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QPointer>

namespace vorel {

QCoro::Task<int> DialogRunner::run(QDialog* dialog) {
    if (!dialog) co_return QDialog::Rejected;
    if (auto* nav = AppNavigator::navigatorKey().data()) {
        auto shown = nav->showDialog(dialog);
        co_return co_await std::move(shown);
    }
    QPointer<QDialog> guard(dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto finished = qCoro(dialog, &QDialog::finished);
    const int code = co_await std::move(finished);
    co_return guard ? code : int(QDialog::Rejected);
}

QWidget* DialogRunner::host(QWidget* context) {
    if (auto* nav = AppNavigator::navigatorKey().data()) return nav->window();
    return context ? context->window() : nullptr;
}

}  // namespace vorel
