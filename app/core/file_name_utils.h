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
    FileNameUtils() = delete;
};

}  // namespace vorel
