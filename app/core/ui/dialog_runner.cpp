/*
 * Shows a dialog and lets a coroutine await its result code, handing it to a navigator when one is
 * found and otherwise opening it window-modally over its parent.
 */
#include "core/ui/dialog_runner.h"

#include "core/ui/app_navigator.h"
#include "core/ui/layout_helpers.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QPointer>

namespace vorel {

QCoro::Task<int> DialogRunner::run(QDialog* dialog) {
    if (!dialog) co_return QDialog::Rejected;
    auto shown = run(dialog, AppNavigator::of(dialog->parentWidget()));
    co_return co_await std::move(shown);
}

QCoro::Task<int> DialogRunner::run(QDialog* dialog, AppNavigator* navigator) {
    if (!dialog) co_return QDialog::Rejected;
    if (navigator) {
        auto shown = navigator->showDialog(dialog);
        co_return co_await std::move(shown);
    }
    // The dialog may be deleted while the coroutine is suspended. The guard then reads null, and
    // the answer becomes Rejected instead of whatever code the await produced.
    QPointer<QDialog> guard(dialog);
    dialog->setWindowModality(Qt::WindowModal);
    placeDialogOver(dialog, dialog->parentWidget());
    dialog->open();
    auto finished = qCoro(dialog, &QDialog::finished);
    const int code = co_await std::move(finished);
    co_return guard ? code : int(QDialog::Rejected);
}

QWidget* DialogRunner::host(QWidget* context) {
    if (auto* nav = AppNavigator::of(context)) return nav->dialogParent();
    return context ? context->window() : nullptr;
}

}  // namespace vorel
