#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <exception>

namespace vorel {

// The readable text of a caught failure, for log lines and messages. Every error type of ours
// (AIError, StorageError, DbError, ...) carries its user-facing message as UTF-8 in what(); a
// thrown QString is its own text; anything else reads "unknown error".
[[nodiscard]] VOREL_EXPORT QString errorText(const std::exception& error);
[[nodiscard]] VOREL_EXPORT QString errorText(const std::exception_ptr& error);

}  // namespace vorel
