#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>

class QDialog;

namespace vorel {

// Shows `dialog` modally through the application's navigator (so its observers see it), or on
// its own when there is no navigator yet, and answers its result code. The caller keeps ownership.
[[nodiscard]] VOREL_EXPORT QCoro::Task<int> showModalDialog(QDialog* dialog);

}  // namespace vorel
