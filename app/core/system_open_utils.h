#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace vorel {

// Shows a file in the desktop's file browser: the freedesktop FileManager1.ShowItems call, else
// the containing folder opened. The path travels as a file URL argument, never through a shell.
class VOREL_EXPORT SystemOpenUtils {
public:
    [[nodiscard]] static QCoro::Task<void> revealFile(QString path);
    SystemOpenUtils() = delete;
};

}  // namespace vorel
