#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>

class QDialog;

namespace vorel {

// Shows a dialog as a popup route of the navigator (or window-modally when there is none) and
// waits for its result code without a nested event loop. The caller keeps ownership.
class VOREL_EXPORT DialogRunner {
public:
    DialogRunner() = delete;
    [[nodiscard]] static QCoro::Task<int> run(QDialog* dialog);
};

}  // namespace vorel
