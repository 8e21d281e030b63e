#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>

class QDialog;
class QWidget;

namespace vorel {

class AppNavigator;

// The one way to wait for a dialog: it shows as a popup route of a navigator (so the navigator's
// observers see it), or window-modally on its own when there is no navigator, and the caller
// awaits its result code without a nested event loop. The caller keeps ownership; a dialog deleted
// while shown answers Rejected.
class VOREL_EXPORT DialogRunner {
public:
    DialogRunner() = delete;
    // On the navigator the dialog's parent lives in (the application's when it has none): a dialog
    // made over host(page) of a page inside the floating panel stays inside the panel.
    [[nodiscard]] static QCoro::Task<int> run(QDialog* dialog);
    // On `navigator` (none: window-modally on its own).
    [[nodiscard]] static QCoro::Task<int> run(QDialog* dialog, AppNavigator* navigator);
    // The parent a dialog opened from `context` takes: its navigator's dialog parent, else the
    // given widget's window.
    [[nodiscard]] static QWidget* host(QWidget* context);
};

}  // namespace vorel
