#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>

class QDialog;
class QWidget;

namespace vorel {

// The one way to wait for a dialog: it shows as a popup route of the application's navigator
// (so the navigator's observers see it), or window-modally on its own when there is no navigator,
// and the caller awaits its result code without a nested event loop. The caller keeps ownership; a
// dialog deleted while shown answers Rejected.
class VOREL_EXPORT DialogRunner {
public:
    DialogRunner() = delete;
    [[nodiscard]] static QCoro::Task<int> run(QDialog* dialog);
    // The window dialogs are placed over: the navigator's, else the given widget's.
    [[nodiscard]] static QWidget* host(QWidget* context);
};

}  // namespace vorel
