#pragma once

#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// Turns a user-chosen name into a safe file name: ASCII letters and digits, "_", "." and CJK
// ideographs stay; everything else becomes "_"; "_" runs collapse and edges are trimmed. A name
// that would still point at a folder ("." or "..", or dots only) becomes "unnamed_file".
class VOREL_EXPORT FileNameUtils {
public:
    [[nodiscard]] static QString sanitizeFileName(const QString& name);
    // `folder`/`name`, or the first of "stem (1).ext", "stem (2).ext", … that does not exist, so a
    // copy never replaces a file already there.
    [[nodiscard]] static QString uniquePath(const QString& folder, const QString& name);
    FileNameUtils() = delete;
};

}  // namespace vorel
