#pragma once

#include "core/ui/app_navigator.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>

namespace vorel {

// Shows a dialog the caller owns and waits for its result code: as a popup route of the
// application's navigator when there is one (observers see it), else window-modally by itself.
// No nested event loop runs.
inline QCoro::Task<int> showModal(QDialog* dialog) {
    if (!dialog) co_return QDialog::Rejected;
    if (QPointer<AppNavigator> nav = AppNavigator::navigatorKey()) {
        auto shown = nav->showDialog(dialog);
        co_return co_await std::move(shown);
    }
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto finished = qCoro(dialog, &QDialog::finished);
    co_return co_await std::move(finished);
}

// The window dialogs are placed over: the navigator's, else the given widget's.
inline QWidget* dialogHost(QWidget* context) {
    if (QPointer<AppNavigator> nav = AppNavigator::navigatorKey()) return nav->window();
    return context ? context->window() : nullptr;
}

}  // namespace vorel
