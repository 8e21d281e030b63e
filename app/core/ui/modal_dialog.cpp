/*
 * Shows a dialog and hands back its result code, through the navigator when one exists and by
 * opening it directly otherwise.
 */
#include "core/ui/modal_dialog.h"

#include "core/ui/app_navigator.h"

#include <QCoro/QCoroSignal>
#include <QDialog>

namespace vorel {

QCoro::Task<int> showModalDialog(QDialog* dialog) {
    if (AppNavigator* navigator = AppNavigator::navigatorKey().data()) {
        auto shown = navigator->showDialog(dialog);
        co_return co_await std::move(shown);
    }
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();
    // open() returns at once; the result code arrives with this signal.
    auto finished = qCoro(dialog, &QDialog::finished);
    co_return co_await std::move(finished);
}

}  // namespace vorel
