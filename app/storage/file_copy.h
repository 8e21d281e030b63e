#pragma once

#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// Copies `source` to `target` piece by piece, so a large file (a video, a photo) never sits in
// memory whole. `target` takes its name only once the copy is complete: a crash or a failed copy
// leaves no partial file under it. Answers the error text, empty on success. Blocking: for worker
// threads.
[[nodiscard]] VOREL_EXPORT QString copyFileWhole(const QString& source, const QString& target);

}  // namespace vorel
